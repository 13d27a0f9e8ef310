// The import engine against cp of the same clip files, on the same file
// systems in the same run (tmpfs to tmpfs, and ext4 loop images to ext4 loop
// images), and its cost over card sizes.
//
// Card size: GRABIX_BENCH_IMPORT_MIB (default 1024). GRABIX_BENCH_IMPORT_LARGE=1
// adds a 4 GiB point to the growth series when the machine has the memory.
// Mounting needs root; otherwise plain folders under TMPDIR stand in for
// tmpfs and the ext4 cases are left out (their rows say "not run").
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Harness.h"
#include "camcorder/ImportEngine.h"

namespace GrabixBench {

namespace {

namespace fs = std::filesystem;
using Vornet::Grabix::Recording;
using Vornet::Grabix::SessionProgress;
using Vornet::Grabix::SessionState;
namespace Plugins = Vornet::Grabix::Plugins;

// A 1024 MiB card is 64 clips of this size in 16 recordings. Keep it a multiple of 8, because
// WriteCard fills its buffer in 8-byte words.
constexpr std::uint64_t kClipBytes = 16u << 20;  // like a camcorder's smaller clips
constexpr unsigned kClipsPerRecording = 4;

// atol gives 0 for text that does not start with a number, so an unset, empty, zero or negative
// setting falls back to 1024.
unsigned CardMiB() {
    const char* value = std::getenv("GRABIX_BENCH_IMPORT_MIB");
    const long mib = value ? std::atol(value) : 1024;
    return mib > 0 ? static_cast<unsigned>(mib) : 1024;
}

// Being root is not enough in, say, a container without the mount privilege, so a 1 MiB tmpfs is
// really mounted once. It must be detached before the rmdir, which cannot remove a mount point.
bool CanMount() {
    if (::geteuid() != 0) return false;
    char probe[] = "/tmp/grabix-bench-probe-XXXXXX";
    if (!::mkdtemp(probe)) return false;
    const bool mounted = ::mount("grabix-bench", probe, "tmpfs", 0, "size=1m") == 0;
    if (mounted) ::umount2(probe, MNT_DETACH);
    ::rmdir(probe);
    return mounted;
}

// Reads /proc/meminfo as triples of key, number and unit. That holds down to MemAvailable, which
// stands near the top, before the lines that carry no unit. Returns 0 when the key is not found,
// which keeps the large growth point off.
std::uint64_t AvailableMemoryMiB() {
    std::ifstream info("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (info >> key >> kib >> unit) {
        if (key == "MemAvailable:") return kib / 1024;
    }
    return 0;
}

// Runs the command without a shell, so paths need no quoting. Returns the exit status, 127 when
// the program cannot be started, and -1 when fork or waitpid fails or a signal ended the child.
// The child leaves through _exit so that it does not run the parent's exit handlers or flush its
// copied stdio buffers.
int Run(const std::vector<std::string>& command) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> arguments;
        for (const std::string& part : command) arguments.push_back(const_cast<char*>(part.c_str()));
        arguments.push_back(nullptr);
        ::execvp(arguments[0], arguments.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For commands that need redirection. The exception passes through the Pair constructor to
// PairFor, which turns it into a skipped benchmark.
void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("'" + command + "' failed");
}

// Two file systems of one kind, a card of `mib` MiB on the first, and the
// destination folder on the second; unmounted when destroyed.
class Pair {
public:
    Pair(const std::string& kind, unsigned mib) {
        char pattern[] = "/tmp/grabix-bench-import-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        source = root / "card";
        target = root / "target";
        fs::create_directories(source);
        fs::create_directories(target);
        // Room for the clips plus file system overhead: a 1024 MiB card gets 1024 + 128 + 64 =
        // 1216 MiB, and the target twice that.
        const unsigned size = mib + mib / 8 + 64;
        // Without mounting, the "tmpfs" kind keeps the two plain folders made above.
        if (kind == "tmpfs" && mounted) {
            MountTmpfs(source, size);
            MountTmpfs(target, 2 * size);
        } else if (kind == "ext4") {
            // The images live in RAM, so that the disk under /tmp adds no noise.
            images = root / "images";
            fs::create_directories(images);
            // Must hold both images when full: for size 1216 they take 1216 + 2432 = 3648 MiB of
            // the 3904 given here.
            MountTmpfs(images, 3 * size + 256);
            MountExt4(images / "card.img", source, size);
            MountExt4(images / "target.img", target, 2 * size);
        }
        // Only after the mounts, which would otherwise hide the clips written beneath them.
        // WriteCard ends with a sync, so that writing back the card does not fall into the first
        // measured case.
        WriteCard(mib);
    }
    ~Pair() {
        // Newest first: for ext4 the two loop mounts have to go before the tmpfs that holds their
        // images.
        for (auto point = points.rbegin(); point != points.rend(); ++point) ::umount2(point->c_str(), MNT_DETACH);
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path source;
    fs::path target;
    // What the import is given; the file paths in it are relative to `source`.
    std::vector<Recording> recordings;
    // The same clips as absolute paths, for the cp command line.
    std::vector<std::string> clipPaths;
    // Whether real mounts can be used. RegisterImportBenchmarks sets it before it registers a
    // case, since both the constructor and the row labels read it.
    static bool mounted;

private:
    void MountTmpfs(const fs::path& point, unsigned mib) {
        const std::string options = "size=" + std::to_string(mib) + "m";
        if (::mount("grabix-bench", point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            throw std::runtime_error("mounting a tmpfs on " + point.string() + ": " + std::strerror(errno));
        }
        // Recorded only once the mount has succeeded, so the destructor unmounts just what was
        // mounted here.
        points.push_back(point);
    }
    void MountExt4(const fs::path& image, const fs::path& point, unsigned mib) {
        std::ofstream(image).close();
        // Makes a sparse file, which takes up memory only as ext4 writes to it. The cast comes
        // before the shift because 4096 MiB and more would not fit in 32 bits.
        fs::resize_file(image, std::uintmax_t(mib) << 20);
        // mkfs.ext4 needs -F because the image is a regular file and not a block device.
        Shell("mkfs.ext4 -q -F '" + image.string() + "' >/dev/null 2>&1");
        Shell("mount -o loop '" + image.string() + "' '" + point.string() + "'");
        points.push_back(point);
    }
    // Clips of pseudo-random bytes (xorshift), joined four to a recording.
    void WriteCard(unsigned mib) {
        const fs::path stream = source / "PRIVATE/AVCHD/BDMV/STREAM";
        fs::create_directories(stream);
        std::uint64_t remaining = std::uint64_t(mib) << 20;
        // One clip's worth of words, reused for each clip.
        std::vector<std::uint64_t> block(kClipBytes / 8);
        // A fixed start value makes cards of one size identical from run to run. It must not be 0,
        // from which xorshift never gets away.
        std::uint64_t x = 0x9e3779b97f4a7c15ull;
        for (unsigned clip = 1; remaining > 0; ++clip) {
            // The last clip takes the rest: a 100 MiB card has six clips of 16 MiB and one of 4
            // MiB.
            const std::uint64_t bytes = remaining < kClipBytes ? remaining : kClipBytes;
            // x carries on from clip to clip, so the clips differ in content.
            for (auto& word : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                word = x;
            }
            char name[32];
            std::snprintf(name, sizeof name, "%05u.MTS", clip);
            std::ofstream(stream / name, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), bytes);
            const std::string relative = std::string("PRIVATE/AVCHD/BDMV/STREAM/") + name;
            clipPaths.push_back((source / relative).string());
            // Clips 1, 5, 9 and so on open a new recording, which the next three join. The first
            // clip always opens one, so recordings.back() below is valid.
            if ((clip - 1) % kClipsPerRecording == 0) {
                Recording recording;
                recording.id = name;
                // Cuts "00001.MTS" down to "00001", so a recording is named after its first clip.
                recording.id.resize(5);
                recordings.push_back(recording);
            }
            recordings.back().files.push_back(relative);
            recordings.back().bytes += bytes;
            remaining -= bytes;
        }
        ::sync();
    }

    fs::path root;
    fs::path images;
    // Mount points in the order they were mounted; the destructor relies on it.
    std::vector<fs::path> points;
};

bool Pair::mounted = false;

// The map itself is never deleted, so nothing is unmounted during static destruction;
// DropImportCards empties it instead.
std::map<std::string, std::unique_ptr<Pair>>& Pairs() {
    static auto* const pairs = new std::map<std::string, std::unique_ptr<Pair>>();
    return *pairs;
}

// Builds the card on first use and shares it between the cp and import cases of the same kind and
// size. On failure it marks the benchmark as skipped, stores nothing and returns null, so the
// caller must return at once. The pointer stays valid while the map grows, until DropImportCards.
Pair* PairFor(benchmark::State& state, const std::string& kind, unsigned mib) {
    const std::string key = kind + "/" + std::to_string(mib);
    auto& pairs = Pairs();
    auto found = pairs.find(key);
    if (found == pairs.end()) {
        try {
            found = pairs.emplace(key, std::make_unique<Pair>(kind, mib)).first;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return nullptr;
        }
    }
    return found->second.get();
}

// Lets the import run to its end and drops its progress reports.
class NoControl final : public Plugins::ImportControl {
public:
    bool IsStopRequested() override { return false; }
    void OnProgress(const SessionProgress&) override {}
};

// Empties the destination so that each iteration writes new files rather than meeting those of the
// case before. lost+found belongs to the ext4 file system itself and stays.
void ClearTarget(const Pair& pair) {
    for (const auto& entry : fs::directory_iterator(pair.target)) {
        if (entry.path().filename() != "lost+found") fs::remove_all(entry.path());
    }
}

// Times RunImport by hand, so that making the card and clearing the target stay out of the result.
// An import that ends in another state than Completed fails the benchmark instead of giving a
// misleadingly short time.
void ImportCase(benchmark::State& state, const std::string& kind, unsigned mib, Plugins::VerifyMode verify) {
    Pair* pair = PairFor(state, kind, mib);
    if (!pair) return;
    for (auto _ : state) {
        ClearTarget(*pair);
        const auto started = std::chrono::steady_clock::now();
        Plugins::ImportRequest request;
        request.volume = pair->source;
        request.recordings = pair->recordings;
        request.destination = pair->target;
        request.options.verify = verify;
        request.options.naming = Plugins::NamingMode::Id;
        NoControl control;
        const Plugins::ImportOutcome outcome = Plugins::RunImport(request, control);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (outcome.state != SessionState::Completed) state.SkipWithError(outcome.description.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t(mib) << 20));
}

// cp of the clip files; with `sync`, followed by a sync of the destination's
// file system, so that the copies are on its disk as the import's are.
void CopyCase(benchmark::State& state, const std::string& kind, unsigned mib, bool sync) {
    Pair* pair = PairFor(state, kind, mib);
    if (!pair) return;
    std::vector<std::string> command{"cp", "--"};
    command.insert(command.end(), pair->clipPaths.begin(), pair->clipPaths.end());
    // With the trailing slash cp accepts the target only as a directory.
    command.push_back(pair->target.string() + "/");
    for (auto _ : state) {
        ClearTarget(*pair);
        const auto started = std::chrono::steady_clock::now();
        // The time includes starting the cp process, and for the sync variant that of sync as
        // well.
        int status = Run(command);
        if (status == 0 && sync) status = Run({"sync", "-f", pair->target.string()});
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (status != 0) state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t(mib) << 20));
}

// The only link between a benchmark and its table rows, so both sides must build it here. Example:
// "Import/tmpfs/1024 MiB/cp".
std::string Name(const std::string& kind, unsigned mib, const std::string& what) {
    return "Import/" + kind + "/" + std::to_string(mib) + " MiB/" + what;
}

void RegisterPair(const std::string& kind, unsigned mib) {
    const std::string label =
        kind == "tmpfs" ? (Pair::mounted ? "tmpfs to tmpfs" : "folder to folder") : "ext4 loop to ext4 loop";
    // 2048 becomes "2 GiB", while 512 and 1536 stay in MiB.
    const std::string size =
        mib >= 1024 && mib % 1024 == 0 ? std::to_string(mib / 1024) + " GiB" : std::to_string(mib) + " MiB";
    // The lambda copies kind and mib because it runs long after this function has returned.
    // UseManualTime makes the library take the time that the case sets itself.
    Add(
        Name(kind, mib, "cp"), [kind, mib](benchmark::State& state) { CopyCase(state, kind, mib, false); },
        benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
    Add(
        Name(kind, mib, "cp+sync"), [kind, mib](benchmark::State& state) { CopyCase(state, kind, mib, true); },
        benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
    const std::pair<const char*, Plugins::VerifyMode> modes[] = {{"verify=none", Plugins::VerifyMode::None},
                                                                 {"verify=xxh3", Plugins::VerifyMode::Xxh3},
                                                                 {"verify=sha256", Plugins::VerifyMode::Sha256}};
    for (const auto& [text, mode] : modes) {
        // A plain copy, because C++17 lambdas cannot capture a structured binding.
        const Plugins::VerifyMode verify = mode;
        Add(
            Name(kind, mib, text),
            [kind, mib, verify](benchmark::State& state) { ImportCase(state, kind, mib, verify); },
            benchmark::kMillisecond)
            ->Iterations(1)
            ->UseManualTime();
    }
    // The import's files are on the disk when it ends (fsync); cp's are not
    // until the system writes them back. On tmpfs the two are the same; on
    // ext4 the like-for-like baseline is cp followed by sync.
    const bool durable = kind == "ext4";
    const std::string baseline = Name(kind, mib, durable ? "cp+sync" : "cp");
    const std::string against = durable ? "against cp + sync" : "against cp";
    // With a baseline of 1000 ms the import may take up to 1050 ms here, and up to 1600 ms in the
    // xxh3 row below, which also reads the files back.
    AddRow({"Import " + size + " " + label + ", verify=none, " + against,
            Name(kind, mib, "verify=none"),
            baseline,
            Check::Ratio,
            1.05,
            {}});
    AddRow({"Import " + size + " " + label + ", verify=xxh3 (read back), " + against,
            Name(kind, mib, "verify=xxh3"),
            baseline,
            Check::Ratio,
            1.6,
            {}});
    AddRow({"Import " + size + " " + label + ", verify=sha256 (read back), " + against,
            Name(kind, mib, "verify=sha256"),
            baseline,
            Check::Info,
            0,
            {}});
    if (durable) {
        AddRow({"  verify=none against cp alone (no sync)",
                Name(kind, mib, "verify=none"),
                Name(kind, mib, "cp"),
                Check::Info,
                0,
                {}});
        AddRow({"  verify=xxh3 against cp alone (no sync)",
                Name(kind, mib, "verify=xxh3"),
                Name(kind, mib, "cp"),
                Check::Info,
                0,
                {}});
    }
}

}  // namespace

// The mount probe has to come first, as RegisterPair words its labels by it. The "tmpfs" names are
// kept even when plain folders stand in.
void RegisterImportBenchmarks() {
    Pair::mounted = CanMount();
    const unsigned mib = CardMiB();
    RegisterPair("tmpfs", mib);
    if (Pair::mounted) RegisterPair("ext4", mib);

    // Growth of verify=xxh3 over card sizes, tmpfs to tmpfs: a quarter, the
    // card size and four times it when asked for and memory allows (source
    // and destination both sit in RAM), else half of it.
    const char* large = std::getenv("GRABIX_BENCH_IMPORT_LARGE");
    // Three times the large card: for 1024 MiB more than 12288 MiB must be available, of which
    // card and copies take 8192. 3ull keeps the product in 64 bits.
    const bool four = large && std::strcmp(large, "1") == 0 && AvailableMemoryMiB() > 3ull * 4 * mib;
    // For 1024 this gives 256, 1024, 4096 or 256, 512, 1024, ascending as Row::series requires.
    const std::vector<unsigned> sizes =
        four ? std::vector<unsigned>{mib / 4, mib, 4 * mib} : std::vector<unsigned>{mib / 4, mib / 2, mib};
    Row growth{"Import verify=xxh3 cost per MiB as the card grows (" + std::to_string(sizes[0]) + ", " +
                   std::to_string(sizes[1]) + ", " + std::to_string(sizes[2]) + " MiB)",
               Name("tmpfs", sizes.back(), "verify=xxh3"),
               "",
               Check::Linear,
               1.25,
               {},
               "MiB"};
    for (unsigned size : sizes) {
        // RegisterPair has already added the xxh3 case for the card size itself; the series just
        // refers to it by name.
        if (size != mib) {
            Add(
                Name("tmpfs", size, "verify=xxh3"),
                [size](benchmark::State& state) { ImportCase(state, "tmpfs", size, Plugins::VerifyMode::Xxh3); },
                benchmark::kMillisecond)
                ->Iterations(1)
                ->UseManualTime();
        }
        growth.series.emplace_back(static_cast<int>(size), Name("tmpfs", size, "verify=xxh3"));
    }
    AddRow(growth);
}

// Destroying the pairs unmounts and removes them, so call this only after the last import case has
// run.
void DropImportCards() { Pairs().clear(); }

}  // namespace GrabixBench
