// OutputFile: one extracted file being written under its temporary name, then given its
// permissions and renamed to its final name. Writes go straight to the file in the large
// pieces the caller hands over. Not copyable; one thread at a time. Every failure is the
// system's error text ("... (os error N)").
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"

namespace velk::zip {

class OutputFile {
public:
    // Creates the file, or truncates it when it exists; write access only. Refuses (ELOOP)
    // when the path's last component is a symbolic link instead of writing where it points.
    static Result<OutputFile> create(const std::filesystem::path& path);
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    Result<void> write(std::span<const std::uint8_t> bytes);
    // Sets the permission bits mode & 0777; set-user-id, set-group-id and sticky never.
    Result<void> set_permissions(std::uint32_t mode);
    // Renames the file to final_path (replacing a file there), then closes it.
    Result<void> rename_and_close(const std::filesystem::path& final_path);

private:
    OutputFile(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd;
    std::filesystem::path m_path;
};

}  // namespace velk::zip
