// Extraction benchmark: our extract_archive against 7-Zip (7zz x), bsdtar and Info-ZIP unzip
// on the same archives, each tool in a child process of its own so that its time and peak
// memory are its own. The data sets are made in a work folder (by default below the
// system's temporary folder, removed afterwards; with --work and --keep they stay and are
// reused by the next run):
//   mixed      text, random and half-compressible files from 4 KiB to 64 MiB, in every
//              method: stored and deflate (zip), Deflate64, bzip2, LZMA, XZ and PPMd (7zz),
//              Zstandard (written here with libzstd: no tool at hand writes it into a ZIP)
//   small      20,000 small files in 200 folders, deflate
// Tools run in turns, round after round, so that a burst of load on a shared machine hits
// them alike; the best round of each counts. A tool that cannot read a method shows "n/a".
// The ratio compares with bsdtar for stored, deflate and small files, with 7zz for every
// other method, against the goals of the extraction engine.
//
//   velk_zip_bench [--size-mib N] [--rounds N] [--quick] [--work DIR] [--keep] [--only TEXT]
// --only runs the sets whose label contains TEXT ("deflate, mixed", "bzip2", ...).
//   velk_zip_bench extract <archive> <destination>   (the child that runs extract_archive)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>
#include <zstd.h>

#include "platform/file_system.h"
#include "service/file/file_service.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

int run_child_extract(const char* archive, const char* destination)
{
    velk::service::file_service::NoItemUpdates updates;
    auto result =
        velk::service::file_service::extract_archive(velk::platform::file_system::to_windows(archive),
                                                     velk::platform::file_system::to_windows(destination), 1, updates);
    if (result.is_error()) {
        std::fprintf(stderr, "extract_archive: %s\n", result.error().message().c_str());
        return 1;
    }
    return 0;
}

// ---- Data sets.

class Random {
public:
    explicit Random(std::uint64_t seed)
        : m_state(seed | 1)
    {
    }
    std::uint64_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }

private:
    std::uint64_t m_state;
};

enum class Kind { Text, RandomBytes, HalfCompressible };

void write_data_file(const fs::path& path, std::uint64_t size, Kind kind, std::uint64_t seed)
{
    static const char* words[] = {"setup", "install", "dental", "scan",  "mill",  "design", "lab",     "clinic",
                                  "data",  "file",    "path",   "crown", "model", "bridge", "implant", "library"};
    Random random(seed);
    std::ofstream out(path, std::ios::binary);
    std::string block;
    block.reserve(1 << 20);
    std::uint64_t written = 0;
    while (written < size) {
        block.clear();
        while (block.size() < (1u << 20)) {
            std::uint64_t value = random.next();
            switch (kind) {
            case Kind::Text:
                block += words[value & 15];
                block += (value >> 8) % 11 == 0 ? '\n' : ' ';
                break;
            case Kind::RandomBytes:
                block.append(reinterpret_cast<const char*>(&value), 8);
                break;
            case Kind::HalfCompressible:
                // Random bytes with runs and repeats, roughly like program files.
                if ((value & 3) == 0)
                    block.append(1 + ((value >> 8) & 63), static_cast<char>(value >> 16));
                else
                    block.append(reinterpret_cast<const char*>(&value), 8);
                break;
            }
        }
        std::uint64_t take = std::min<std::uint64_t>(block.size(), size - written);
        out.write(block.data(), static_cast<std::streamsize>(take));
        written += take;
    }
}

void make_mixed(const fs::path& root, std::uint64_t target)
{
    // Eight size classes from 4 KiB to 64 MiB, each about an eighth of the total.
    const std::uint64_t sizes[] = {64u << 20,  16u << 20, 4u << 20,  1u << 20,
                                   256u << 10, 64u << 10, 16u << 10, 4u << 10};
    std::uint64_t seed = 1;
    for (std::uint64_t size : sizes) {
        // A small set keeps only the classes that fit in it a few times.
        if (size > std::max<std::uint64_t>(target / 4, 4u << 10))
            continue;
        fs::path folder = root / ("class-" + std::to_string(size >> 10) + "k");
        fs::create_directories(folder);
        for (std::uint64_t done = 0; done < target / 8; done += size, ++seed) {
            auto kind = static_cast<Kind>(seed % 3);
            write_data_file(folder / ("file-" + std::to_string(seed) + (kind == Kind::Text ? ".txt" : ".bin")), size,
                            kind, seed);
        }
    }
    write_data_file(root / "setup.exe", 3u << 20, Kind::HalfCompressible, 99);
}

void make_small(const fs::path& root)
{
    std::uint64_t seed = 1000;
    for (int folder = 0; folder < 200; ++folder) {
        fs::path dir = root / ("folder-" + std::to_string(folder));
        fs::create_directories(dir);
        for (int file = 0; file < 100; ++file, ++seed) {
            std::uint64_t size = 512 + (seed * 2654435761u) % 8192;
            write_data_file(dir / ("file-" + std::to_string(file) + ".dat"), size,
                            seed % 2 ? Kind::Text : Kind::HalfCompressible, seed);
        }
    }
    write_data_file(root / "setup.exe", 64u << 10, Kind::HalfCompressible, 7);
}

// ---- Running the tools.

struct Run {
    double seconds = 0;
    double cpu_seconds = 0;
    long peak_kib = 0;
    int status = 0;
};

// The high-water mark of the process's resident memory since its exec. (wait4's ru_maxrss
// would also count the parent's memory that a spawned child starts out with.)
long resident_high_water_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

Run run(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // A peer that cannot read a method says so per file; "n/a" in the table says it once.
    if (arguments[1] != "extract")
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    Run result;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        result.status = -1;
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage { };
    // Sample the memory every millisecond until the child has gone; the mark only rises, so
    // the last sample misses at most the final millisecond.
    for (;;) {
        pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        result.peak_kib = std::max(result.peak_kib, resident_high_water_kib(pid));
        ::usleep(1000);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return result;
}

int shell(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::uint64_t tree_bytes(const fs::path& root)
{
    std::uint64_t total = 0;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file())
            total += item.file_size();
    return total;
}

// Writes the files below root into a ZIP archive with Zstandard (method 93) entries, the
// sizes and offsets of a classic (not ZIP64) archive.
bool write_zstandard_zip(const fs::path& root, const fs::path& archive, int level)
{
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file())
            files.push_back(item.path());
    std::sort(files.begin(), files.end());
    std::ofstream out(archive, std::ios::binary);
    std::string central;
    auto put16 = [](std::string& to, std::uint32_t v) {
        to += static_cast<char>(v & 0xff);
        to += static_cast<char>((v >> 8) & 0xff);
    };
    auto put32 = [&](std::string& to, std::uint32_t v) {
        put16(to, v & 0xffff);
        put16(to, v >> 16);
    };
    std::uint64_t offset = 0;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string packed(ZSTD_compressBound(data.size()), '\0');
        std::size_t packed_size = ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), level);
        if (ZSTD_isError(packed_size))
            return false;
        packed.resize(packed_size);
        auto crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
        std::string name = fs::relative(file, root).generic_string();
        std::string local;
        put32(local, 0x04034b50);
        put16(local, 63);
        put16(local, 0x0800);  // UTF-8 names
        put16(local, 93);
        put16(local, 0);
        put16(local, 0x21);
        put32(local, crc);
        put32(local, static_cast<std::uint32_t>(packed.size()));
        put32(local, static_cast<std::uint32_t>(data.size()));
        put16(local, static_cast<std::uint32_t>(name.size()));
        put16(local, 0);
        local += name;
        out.write(local.data(), static_cast<std::streamsize>(local.size()));
        out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
        put32(central, 0x02014b50);
        put16(central, 0x033f);  // made on Unix
        put16(central, 63);
        put16(central, 0x0800);
        put16(central, 93);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(packed.size()));
        put32(central, static_cast<std::uint32_t>(data.size()));
        put16(central, static_cast<std::uint32_t>(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0100644u << 16);
        put32(central, static_cast<std::uint32_t>(offset));
        central += name;
        offset += local.size() + packed.size();
        if (offset > 0xffffffffu)
            return false;
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(files.size()));
    put16(end, static_cast<std::uint32_t>(files.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(offset));
    put16(end, 0);
    out.write(central.data(), static_cast<std::streamsize>(central.size()));
    out.write(end.data(), static_cast<std::streamsize>(end.size()));
    return files.size() < 0xffff && static_cast<bool>(out);
}

struct Tool {
    const char* name;
    std::vector<std::string> (*command)(const std::string& self, const fs::path& archive, const fs::path& destination);
};

const Tool kTools[] = {
    {"ours",
     [](const std::string& self, const fs::path& a, const fs::path& d) {
         return std::vector<std::string>{self, "extract", a.string(), d.string()};
     }},
    {"7zz",
     [](const std::string&, const fs::path& a, const fs::path& d) {
         return std::vector<std::string>{"7zz", "x", "-y", "-bd", "-o" + d.string(), a.string()};
     }},
    {"bsdtar",
     [](const std::string&, const fs::path& a, const fs::path& d) {
         return std::vector<std::string>{"bsdtar", "-xf", a.string(), "-C", d.string()};
     }},
    {"unzip",
     [](const std::string&, const fs::path& a, const fs::path& d) {
         return std::vector<std::string>{"unzip", "-q", "-o", a.string(), "-d", d.string()};
     }},
};
constexpr int kToolCount = 4;
constexpr int kOurs = 0;

std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Archive {
    std::string label;
    fs::path path;
    fs::path source;
    std::string make;  // shell command run in source; empty: written by this program
    int reference;  // the tool the goal compares with
    double goal;  // at most this ratio of the reference's wall time
};

struct Best {
    bool supported = true;
    double seconds = 1e300;
    double cpu_seconds = 1e300;
    long peak_kib = 0;
};

}  // namespace

// FIXME: split the options, the making of the sets and the table into functions of their own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "extract")
        return run_child_extract(argv[2], argv[3]);

    std::uint64_t size_mib = 256;
    int rounds = 3;
    std::string work_option;
    bool keep = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--size-mib" && i + 1 < argc)
            size_mib = std::stoull(argv[++i]);
        else if (argument == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::stoi(argv[++i]));
        else if (argument == "--quick") {
            size_mib = 32;
            rounds = 2;
        } else if (argument == "--work" && i + 1 < argc)
            work_option = argv[++i];
        else if (argument == "--keep")
            keep = true;
        else if (argument == "--only" && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--size-mib N] [--rounds N] [--quick] [--work DIR] [--keep] [--only TEXT]\n",
                         argv[0]);
            return 2;
        }
    }

    fs::path work;
    if (work_option.empty()) {
        std::string pattern = (fs::temp_directory_path() / "velk-zip-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return 1;
        work = pattern;
    } else {
        work = fs::absolute(work_option);
        fs::create_directories(work);
    }
    // The child maps host paths through a prefix of its own, never the user's.
    ::setenv("WINEPREFIX", (work / "prefix").c_str(), 1);
    std::string self = fs::canonical("/proc/self/exe").string();

    std::printf("work folder: %s\n", work.c_str());
    // A set made by an earlier run with --keep is reused only when it has the size asked for.
    fs::path mixed = work / ("mixed-" + std::to_string(size_mib));
    fs::path small = work / "small";
    if (!fs::exists(mixed / "setup.exe")) {
        std::printf("making the mixed set (%llu MiB)...\n", static_cast<unsigned long long>(size_mib));
        std::fflush(stdout);
        fs::remove_all(mixed);
        make_mixed(mixed, size_mib << 20);
    }
    if (!fs::exists(small / "setup.exe")) {
        std::printf("making the small-files set...\n");
        std::fflush(stdout);
        fs::remove_all(small);
        make_small(small);
    }
    std::string tag = "-" + std::to_string(size_mib) + ".zip";
    auto with_7zz = [](const char* method) { return std::string("7zz a -tzip -bd -mm=") + method + " "; };
    std::vector<Archive> archives = {
        {"stored, mixed", work / ("stored" + tag), mixed, "zip -q -r -0 ", 2, 0.7},
        {"deflate, mixed", work / ("deflate" + tag), mixed, "zip -q -r -6 ", 2, 0.5},
        {"deflate, 20,000 small", work / "small.zip", small, "zip -q -r -6 ", 2, 0.5},
        {"Deflate64, mixed", work / ("deflate64" + tag), mixed, with_7zz("Deflate64"), 1, 0.7},
        {"bzip2, mixed", work / ("bzip2" + tag), mixed, with_7zz("BZip2"), 1, 0.7},
        {"LZMA, mixed", work / ("lzma" + tag), mixed, with_7zz("LZMA") + "-mx=5 ", 1, 0.7},
        {"XZ, mixed", work / ("xz" + tag), mixed, with_7zz("XZ") + "-mx=5 ", 1, 0.7},
        {"Zstandard, mixed", work / ("zstd" + tag), mixed, "", 1, 0.7},
        {"PPMd, mixed", work / ("ppmd" + tag), mixed, with_7zz("PPMd") + "-mx=5 ", 1, 0.7},
    };
    std::erase_if(archives, [&](const Archive& archive) { return archive.label.find(only) == std::string::npos; });
    for (const Archive& archive : archives) {
        if (fs::exists(archive.path))
            continue;
        std::printf("making %s...\n", archive.path.filename().c_str());
        std::fflush(stdout);
        bool made;
        if (archive.make.empty()) {
            made = write_zstandard_zip(archive.source, archive.path, 3);
        } else {
            // Made under another name and renamed, so an interrupted run leaves no half archive.
            fs::path part = archive.path.string() + ".part";
            fs::remove(part);
            made = shell("cd '" + archive.source.string() + "' && " + archive.make + "'" + part.string() +
                         "' . >/dev/null") == 0;
            if (made)
                fs::rename(part, archive.path);
        }
        if (!made) {
            std::fprintf(stderr, "making %s failed\n", archive.path.c_str());
            return 1;
        }
    }

    // Our child's memory with an archive of one small file: the peak growth is measured
    // against it.
    fs::path tiny = work / "tiny.zip";
    fs::create_directories(work / "tiny");
    write_data_file(work / "tiny" / "setup.exe", 4096, Kind::Text, 5);
    fs::remove(tiny);
    if (shell("cd '" + (work / "tiny").string() + "' && zip -q -r '" + tiny.string() + "' .") != 0)
        return 1;
    long base_kib = 0;
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(work / "out");
        fs::create_directories(work / "out");
        Run result = run(kTools[kOurs].command(self, tiny, work / "out"));
        base_kib = round == 0 ? result.peak_kib : std::min(base_kib, result.peak_kib);
    }

    std::string load_before = load_average();
    std::printf("\nload average before: %s; %d rounds, best round counts; cores: %u\n", load_before.c_str(), rounds,
                std::thread::hardware_concurrency());
    std::printf("%-22s %-7s %8s %8s %9s %9s %8s %6s\n", "archive", "tool", "wall s", "CPU s", "peak MiB", "wall/ref",
                "CPU/ref", "goal");
    int missed = 0;
    for (const Archive& archive : archives) {
        std::uint64_t expected = tree_bytes(archive.source);
        Best best[kToolCount];
        for (int round = 0; round < rounds; ++round) {
            for (int t = 0; t < kToolCount; ++t) {
                if (!best[t].supported)
                    continue;
                fs::path destination = work / "out";
                fs::remove_all(destination);
                fs::create_directories(destination);
                ::sync();
                Run result = run(kTools[t].command(self, archive.path, destination));
                bool complete = result.status == 0 && (round > 0 || tree_bytes(destination) == expected);
                if (!complete) {
                    if (t == kOurs) {
                        std::fprintf(stderr, "ours failed on %s (status %d)\n", archive.label.c_str(), result.status);
                        return 1;
                    }
                    best[t].supported = false;
                    continue;
                }
                best[t].seconds = std::min(best[t].seconds, result.seconds);
                best[t].cpu_seconds = std::min(best[t].cpu_seconds, result.cpu_seconds);
                best[t].peak_kib = std::max(best[t].peak_kib, result.peak_kib);
            }
        }
        const Best& reference = best[archive.reference];
        for (int t = 0; t < kToolCount; ++t) {
            if (!best[t].supported) {
                std::printf("%-22s %-7s %8s\n", archive.label.c_str(), kTools[t].name, "n/a");
                continue;
            }
            std::printf("%-22s %-7s %8.3f %8.3f %9.1f", archive.label.c_str(), kTools[t].name, best[t].seconds,
                        best[t].cpu_seconds, static_cast<double>(best[t].peak_kib) / 1024.0);
            if (reference.supported)
                std::printf(" %9.2f %8.2f", best[t].seconds / reference.seconds,
                            best[t].cpu_seconds / reference.cpu_seconds);
            if (t == kOurs && reference.supported) {
                bool met = best[t].seconds / reference.seconds <= archive.goal;
                missed += met ? 0 : 1;
                std::printf("  <=%.1f x %s: %s", archive.goal, kTools[archive.reference].name, met ? "met" : "MISSED");
            }
            std::printf("\n");
        }
        long growth = best[kOurs].peak_kib - base_kib;
        std::printf("%-22s ours: peak RSS growth %.1f MiB (goal <= 64): %s\n", "", static_cast<double>(growth) / 1024.0,
                    growth <= 64L * 1024 ? "met" : "MISSED");
        missed += growth <= 64L * 1024 ? 0 : 1;
        std::fflush(stdout);
    }
    std::printf("load average after: %s; goals missed: %d\n", load_average().c_str(), missed);

    fs::remove_all(work / "out");
    if (!keep)
        fs::remove_all(work);
    return 0;
}
