// utils::http: where a package download's response goes. It decides from the head whether
// the body is the package (or the rest of the partial file), writes the body to the
// temporary file, reports progress, and keeps the first reason it chose to stop.
// Threads: the transfer's thread only. The two process-wide reporting values are shared with
// every other sink of the process (see utils/http.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "utils/http.h"
#include "utils/http_resume.h"
#include "utils/transfer.h"

namespace velk::platform {
class WritableFile;
}

namespace velk::utils::http {

// "http read failed: <detail>" in the log, kNetworkError as the failure.
Error read_failed(std::string_view detail);

class DownloadSink final : public ResponseSink {
public:
    // The references must outlive the sink.
    DownloadSink(std::string_view temporary_path, const PartialFile& partial, const ProgressReport& report,
                 const TransferLimits& limits);
    ~DownloadSink() override;
    DownloadSink(const DownloadSink&) = delete;
    DownloadSink& operator=(const DownloadSink&) = delete;

    bool on_head(const ResponseHead& response) override;
    bool on_body(std::span<const char> piece) override;

    // The announced length has arrived; the sink stopped the transfer there on purpose.
    bool body_complete() const { return m_body_complete; }
    // Why the sink stopped the transfer, when it was not the end of the body.
    const std::optional<Error>& failure() const { return m_failure; }

    // The end of a transfer that ended without failure: the file is closed, and it must hold
    // the whole announced body. REQUIRES: the head was accepted.
    Result<void> complete();

    // Sets the two process-wide reporting values back to their start; only the tests' seam
    // (utils/http_testing.h) calls it.
    static void reset_progress_marks();

private:
    struct Head {
        long status = 0;
        std::optional<std::string> content_length;  // "" when two lengths disagree
        std::string content_range;
        std::string etag;
        std::string last_modified;
    };
    static Head read_head(const ResponseHead& response);

    bool fail(Error error);
    bool fail_and_restart(std::string_view detail);
    bool accept_partial_content();
    bool accept_whole_body();
    bool enough_space();
    bool open_file();
    bool stop_at_announced_end();
    bool write_block(const char* data, size_t size);
    void report_progress();
    Result<void> flush();
    void close_file();

    std::string m_temporary_path;
    const bool m_range_requested;
    std::uint64_t m_resume_offset;
    std::string m_sent_validator;
    const ProgressReport& m_report;
    const TransferLimits& m_limits;

    Head m_head;
    bool m_body_complete = false;
    std::optional<std::uint64_t> m_total;
    std::uint64_t m_received = 0;
    std::uint64_t m_next_space_check = 0;

    std::unique_ptr<platform::WritableFile> m_file;
    std::vector<char> m_pending;  // written to m_file in pieces of the file buffer's size
    std::optional<Error> m_failure;
};

}  // namespace velk::utils::http
