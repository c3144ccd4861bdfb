#include "utils/http.h"

#include <algorithm>
#include <cctype>

#include "utils/http_download_sink.h"
#include "utils/http_resume.h"
#include "utils/http_testing.h"
#include "utils/log.h"
#include "utils/transfer.h"

namespace velk::utils::http {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::utils::http"};

Error connect_failed(std::string_view detail)
{
    kLog.error("http connect failed: {}", detail);
    return Error(ErrorKind::network, std::string(kNetworkError));
}

TransferRequest package_request(std::string_view url, const PartialFile& partial)
{
    TransferRequest request;
    request.url = std::string(url);
    request.headers = {"Accept: */*", "Connection: close"};
    if (!partial.validator.empty())
        request.headers.push_back("If-Range: " + partial.validator);
    request.resume_offset = partial.size;
    // The sink checks the body against every length the server announced.
    request.read_to_close = true;
    return request;
}

}  // namespace

bool equals_ignoring_case(std::string_view left, std::string_view right)
{
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

Result<void> download_to_file(std::string_view url, std::string_view temporary_path, const ProgressReport& report,
                              const TransferLimits& limits)
{
    const PartialFile partial = find_partial_file(temporary_path);
    DownloadSink sink(temporary_path, partial, report, limits);
    const TransferOutcome outcome = perform(package_request(url, partial), limits, sink);

    // The sink's own reason comes first: a transfer it stopped fails in the library as well.
    if (sink.failure())
        return *sink.failure();
    if (sink.body_complete())
        return sink.complete();
    if (outcome.kind == TransferOutcome::Kind::failed)
        return outcome.response_arrived ? read_failed(outcome.detail) : connect_failed(outcome.detail);
    return sink.complete();
}

std::string validator_path(std::string_view temporary_path)
{
    return std::string(temporary_path) + ".validator";
}

void reset_progress_marks_for_testing()
{
    DownloadSink::reset_progress_marks();
}

}  // namespace velk::utils::http
