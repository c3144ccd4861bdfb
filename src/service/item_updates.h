// ItemUpdates: how the steps of an install session report progress on one application's
// progress row. The install session implements it (each call updates the row, copies the
// list and broadcasts it under the InstallContext lock); tests record the calls.
// Called only from the session thread.
#pragma once

#include <cstdint>
#include <optional>

namespace velk::service {

class ItemUpdates {
public:
    virtual ~ItemUpdates() = default;
    virtual void mark_preparing(std::int32_t id) = 0;
    // percentage: nullopt when the size of the download is unknown
    virtual void mark_downloading(std::int32_t id, std::optional<std::uint32_t> percentage) = 0;
    virtual void mark_extracting(std::int32_t id, std::uint32_t percentage) = 0;
    virtual void mark_installing(std::int32_t id) = 0;
    virtual void mark_installed(std::int32_t id) = 0;
};

// Progress that nobody watches: for callers that only want the work done (benchmarks).
class NoItemUpdates final : public ItemUpdates {
public:
    void mark_preparing(std::int32_t) override { }
    void mark_downloading(std::int32_t, std::optional<std::uint32_t>) override { }
    void mark_extracting(std::int32_t, std::uint32_t) override { }
    void mark_installing(std::int32_t) override { }
    void mark_installed(std::int32_t) override { }
};

}  // namespace velk::service
