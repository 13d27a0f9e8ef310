// Creation by name, session map selection, Create and the loading of many
// plug-ins, each beside the bare code a host would otherwise write.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BareRegistry.h"
#include "BenchObjects.h"
#include "Core/PluginLoader/PluginLoader.h"
#include "support/LoaderState.h"
#include "Harness.h"

namespace GrabixBench {
namespace {

using Vornet::Core::PluginLoader;
using Vornet::Grabix::CaptureFactory;
using Vornet::Grabix::CaptureSourceList;
using Vornet::Grabix::DeviceKind;
using Vornet::Grabix::ICaptureFactoryRegistrator;
using Vornet::Grabix::Testing::ScopedLoaderState;

using PluginEntry = void (*)(ICaptureFactoryRegistrator*);

// Adapts MakeBenchSession to the call shape the bare map in RegisterCreateSession needs. The
// initializer is ignored, so the source kind costs the bare side nothing.
boost::intrusive_ptr<ICaptureSession> MakeBenchSessionFor(const CaptureSessionInitializer& /*initializer*/) {
    return MakeBenchSession();
}

// The names of a generated plug-in set ("BenchPlugin0000", ...).
std::vector<std::string> GeneratedNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char text[32];
        // Pads to four digits, so 7 gives "BenchPlugin0007". The prefix takes 11 characters and an
        // int at most 11 more, so the text fits the 32 bytes with its terminator.
        std::snprintf(text, sizeof text, "BenchPlugin%04d", i);
        names.push_back(text);
    }
    return names;
}

// What a host writes without the loader: open each library, find the entry
// point, call it, and log the same lines the loader logs.
bool BareLoad(const std::string& directory, const std::vector<std::string>& names, BareRegistry& registry) {
    {
        // The message is sent when this object is destroyed, so the inner block puts the list line
        // ahead of the first dlopen and of the lines logged per plug-in.
        google::LogMessage list(__FILE__, __LINE__);
        list.stream() << "Plugins list to load: ";
        for (std::size_t i = 0; i < names.size(); ++i) list.stream() << (i ? ", " : "") << names[i];
    }
    for (const std::string& name : names) {
        const std::string path = directory + "/lib" + name + ".so";
        // The handle is not closed, so the library stays loaded and a later dlopen of the same
        // path finds it again instead of mapping it anew. The benchmarks of plug-ins "already
        // loaded" count on that.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A library that did not open and one without the symbol both leave a null entry. The
        // function then stops at once, with the plug-ins before this one already registered.
        void* entry = library ? dlsym(library, "Registrator") : nullptr;
        if (!entry) return false;
        LOG(INFO) << name << "' loading succeed, resources registration started.";
        // dlsym returns an untyped pointer, so nothing checks this cast: a plug-in's entry point
        // must have exactly the signature of PluginEntry. The registry converts to its interface
        // here.
        reinterpret_cast<PluginEntry>(entry)(&registry);
        LOG(INFO) << name << ": resources registration done.";
    }
    return true;
}

// Reports the glog lines each iteration wrote, so that both sides can be seen
// to log alike.
class LineCounter {
public:
    // Takes the sink's count as the starting point, so construct this after any set-up that logs
    // and just before the timed loop. RegisterCreate makes its trial Create first for that reason.
    explicit LineCounter(benchmark::State& benchState) : state(benchState), start(Sink().Count()) {}
    ~LineCounter() {
        // A body that ended before its first iteration has nothing to divide by, so it gets no
        // counter.
        if (state.iterations() > 0) {
            // An average per iteration: 700 lines over 100 iterations give 7, which is what
            // BareLoad itself logs for three plug-ins, one list line and two for each name.
            state.counters["log_lines"] =
                static_cast<double>(Sink().Count() - start) / static_cast<double>(state.iterations());
        }
    }
    // A copy would set the same counter again from its own destructor.
    LineCounter(const LineCounter&) = delete;
    LineCounter& operator=(const LineCounter&) = delete;

private:
    benchmark::State& state;
    long start;
};

// The "Stub" fallback, which Create installs when no plug-in supplied a camera
// monitor (the set "none" is a folder without plug-ins), against a bare map
// lookup and the `new` a host would write.
void RegisterCreateStubMonitor() {
    const std::string base = "CreateCameraMonitor/Stub/";
    Add(base + "ours", [](benchmark::State& state) {
        const auto& factory = FactoryFor("none");
        // The list must be exactly this one name. With a monitor from a plug-in in it, the case
        // would no longer measure the fallback.
        if (factory->GetCameraMonitorImplementationList() != std::vector<std::string>{"Stub"}) {
            state.SkipWithError("the factory without plug-ins has no Stub camera monitor");
            return;
        }
        for (auto _ : state) {
            auto monitor = factory->CreateCameraMonitor("Stub");
            benchmark::DoNotOptimize(monitor.get());
        }
    });
    Add(base + "bare", [](benchmark::State& state) {
        // Filled before the loop, so only the lookup, the call through std::function and the
        // release of the monitor are timed.
        std::map<std::string, std::function<boost::intrusive_ptr<IDeviceMonitor>()>> creators;
        creators.emplace("Stub", &MakeBenchMonitor);
        creators.emplace(Vornet::Proc::ImplNames::DEFAULT, &MakeBenchMonitor);
        for (auto _ : state) {
            const auto found = creators.find("Stub");
            // The check stays inside the timed loop because a host needs it before using the
            // iterator, so it belongs to the bare cost.
            if (found == creators.end()) {
                state.SkipWithError("key not found");
                break;
            }
            auto monitor = found->second();
            benchmark::DoNotOptimize(monitor.get());
        }
    });
    AddRow({"CreateCameraMonitor of the Stub fallback", base + "ours", base + "bare", Check::Ratio, 1.10, {}});
}

// Registers a pair of benchmarks and a ratio row for each of three table sizes, so that a lookup
// whose cost grows faster than that of std::map shows up at 4096 names.
void RegisterCreateMonitor() {
    for (int count : {4, 64, 4096}) {
        const std::string set = "names" + std::to_string(count);
        // A name from the middle of the numbering: index 2 of 4, 32 of 64 and 2048 of 4096. Both
        // sides look up the same key.
        const std::string key = BenchName(count / 2);
        const std::string base = "CreateCameraMonitor/" + std::to_string(count) + "/";
        // Captures by value, because the body runs long after this loop's strings are gone.
        Add(base + "ours", [set, key, count](benchmark::State& state) {
            const auto& factory = FactoryFor(set);
            // Checks that the whole set loaded. A smaller table would be quicker to search and
            // would flatter the result.
            if (factory->GetCameraMonitorImplementationList().size() != static_cast<std::size_t>(count)) {
                state.SkipWithError(("the plug-ins of " + PluginDir(set) + " did not load").c_str());
                return;
            }
            for (auto _ : state) {
                auto monitor = factory->CreateCameraMonitor(key);
                benchmark::DoNotOptimize(monitor.get());
            }
        });
        Add(base + "bare", [key, count](benchmark::State& state) {
            std::map<std::string, std::function<boost::intrusive_ptr<IDeviceMonitor>()>> creators;
            for (int i = 0; i < count; ++i) creators.emplace(BenchName(i), &MakeBenchMonitor);
            creators.emplace(Vornet::Proc::ImplNames::DEFAULT, &MakeBenchMonitor);
            for (auto _ : state) {
                const auto found = creators.find(key);
                if (found == creators.end()) {
                    state.SkipWithError("key not found");
                    break;
                }
                auto monitor = found->second();
                benchmark::DoNotOptimize(monitor.get());
            }
        });
        AddRow({"CreateCameraMonitor by name, " + std::to_string(count) + " names",
                base + "ours",
                base + "bare",
                Check::Ratio,
                1.10,
                {}});
    }
}

// Measures creating a session for two source kinds against one plain map of 64 names. Our side
// gets the kind through the initializer's source list, while the bare side does the same work for
// both kinds, so the extra cost of choosing a map falls on our side alone.
void RegisterCreateSession() {
    constexpr int kCount = 64;
    const std::string key = BenchName(kCount / 2);
    struct SourceCase {
        const char* name;
        DeviceKind kind;
    };
    for (const SourceCase& source :
         {SourceCase{"camera", DeviceKind::Camera}, SourceCase{"AVCHD", DeviceKind::AVCHD}}) {
        const std::string base = std::string("CreateCaptureSession/") + source.name + "/";
        const auto sourceKind = static_cast<std::int32_t>(source.kind);
        Add(base + "ours", [key, sourceKind](benchmark::State& state) {
            const auto& factory = FactoryFor("names" + std::to_string(kCount));
            // The initializer and its source list are built once and reused, so allocating them is
            // not part of the time per session.
            CaptureSessionInitializer initializer;
            initializer.sources =
                std::make_shared<CaptureSourceList>(CaptureSourceList{std::make_shared<BenchSource>(sourceKind)});
            for (auto _ : state) {
                auto session = factory->CreateCaptureSession(initializer, key);
                benchmark::DoNotOptimize(session.get());
            }
        });
        Add(base + "bare", [key, sourceKind](benchmark::State& state) {
            std::map<std::string, Vornet::Grabix::SessionCreator> creators;
            for (int i = 0; i < kCount; ++i) creators.emplace(BenchName(i), &MakeBenchSessionFor);
            creators.emplace(Vornet::Proc::ImplNames::DEFAULT, &MakeBenchSessionFor);
            CaptureSessionInitializer initializer;
            initializer.sources =
                std::make_shared<CaptureSourceList>(CaptureSourceList{std::make_shared<BenchSource>(sourceKind)});
            for (auto _ : state) {
                const auto found = creators.find(key);
                if (found == creators.end()) {
                    state.SkipWithError("key not found");
                    break;
                }
                // Passes the initializer although the creator ignores it, to keep the call the
                // same shape as a real session creator's.
                auto session = found->second(initializer);
                benchmark::DoNotOptimize(session.get());
            }
        });
        AddRow(
            {std::string("CreateCaptureSession, one ") + source.name + " source, map selection and lookup (64 names)",
             base + "ours",
             base + "bare",
             Check::Ratio,
             1.15,
             {}});
    }
}

// Compares a complete Create with opening the same three libraries by hand. Both sides build and
// destroy their result within each iteration and log to the same sink.
void RegisterCreate() {
    const std::vector<std::string> builtIn{"GrabixCommon", "GrabixCamcorder", "GrabixCamera"};
    Add(
        "Create/3 plug-ins loaded/ours",
        [](benchmark::State& state) {
            // Lives for the whole body, because each Create in the loop has to run under the
            // loader state for this folder, not just the first.
            const ScopedLoaderState directory(PluginDir("names4"));
            // This trial Create proves that the plug-ins load, and it also takes any first-time
            // loading out of the measured loop.
            if (CaptureFactory::Create()->GetCameraMonitorImplementationList().empty()) {
                state.SkipWithError("the benchmark plug-ins did not load");
                return;
            }
            LineCounter lines(state);
            for (auto _ : state) {
                auto factory = CaptureFactory::Create();
                benchmark::DoNotOptimize(factory.get());
            }
        },
        benchmark::kMicrosecond);
    Add(
        "Create/3 plug-ins loaded/bare",
        [builtIn](benchmark::State& state) {
            const std::string directory = PluginDir("names4");
            LineCounter lines(state);
            for (auto _ : state) {
                // Allocated on the heap and freed in every iteration, as the factory is on the
                // other side, so both pay for that alike.
                auto registry = std::make_unique<BareRegistry>();
                if (!BareLoad(directory, builtIn, *registry)) {
                    state.SkipWithError(("cannot load the plug-ins of " + directory).c_str());
                    break;
                }
                benchmark::DoNotOptimize(registry.get());
            }
        },
        benchmark::kMicrosecond);
    AddRow({"Create, 3 plug-ins already loaded, glog to a discarding sink",
            "Create/3 plug-ins loaded/ours",
            "Create/3 plug-ins loaded/bare",
            Check::Ratio,
            1.3,
            {}});
}

// Times loading at three sizes. The rows for each size are only informative; the target lies in
// the growth row, which collects our three benchmarks and is judged by Evaluate.
void RegisterLoadPlugins() {
    Row linear{"LoadPlugins with 3, 30 and 300 generated plug-ins: growth", "", "", Check::Linear, 1.25, {}};
    for (int count : {3, 30, 300}) {
        const std::string set = "gen" + std::to_string(count);
        const std::string base = "LoadPlugins/" + std::to_string(count) + " plug-ins/";
        const std::vector<std::string> names = GeneratedNames(count);
        Add(
            base + "ours",
            [set, names](benchmark::State& state) {
                const ScopedLoaderState directory(PluginDir(set));
                LineCounter lines(state);
                for (auto _ : state) {
                    // A new registry for each iteration keeps the check below exact. A reused one
                    // would still hold the names of earlier rounds.
                    BareRegistry registry;
                    // The cast hands the loader the same pointer type that the entry points take,
                    // as in PluginEntry.
                    PluginLoader::Instance().LoadPlugins(names, "Registrator",
                                                         static_cast<ICaptureFactoryRegistrator*>(&registry));
                    // Each generated plug-in is expected to add one camera name, so the set of 30
                    // must leave 30. Anything else means that the time is not that of a full load.
                    if (registry.cameraNames.size() != names.size()) {
                        state.SkipWithError(("the generated plug-ins of " + PluginDir(set) + " did not load").c_str());
                        break;
                    }
                }
            },
            benchmark::kMicrosecond);
        Add(
            base + "bare",
            [set, names](benchmark::State& state) {
                const std::string directory = PluginDir(set);
                LineCounter lines(state);
                for (auto _ : state) {
                    BareRegistry registry;
                    if (!BareLoad(directory, names, registry)) {
                        state.SkipWithError(("cannot load the plug-ins of " + directory).c_str());
                        break;
                    }
                }
            },
            benchmark::kMicrosecond);
        AddRow({"LoadPlugins, " + std::to_string(count) + " generated plug-ins already loaded",
                base + "ours",
                base + "bare",
                Check::Info,
                0,
                {}});
        // The points must go in by rising count, since Evaluate takes the differences between
        // neighbours: 3 to 30 and 30 to 300.
        linear.series.emplace_back(count, base + "ours");
    }
    // Added only after the loop, because AddRow stores the row by value and later points would not
    // reach the stored one.
    AddRow(linear);
}

// The isolated scan of one plug-in file: the helper process and the Create in
// it, beside loading the same file unscanned. The scan keeps its outcome per
// file identity, so each iteration gives a private copy of a benchmark plug-in
// a new modification time, and both sides load it again.
void RegisterIsolatedScan() {
    for (const bool scan : {true, false}) {
        Add(
            std::string("IsolatedScan/one plug-in file/") + (scan ? "ours" : "unscanned"),
            [scan](benchmark::State& state) {
                namespace fs = std::filesystem;
                // mkdtemp replaces the X's in place, so the string has to be writable. Every call
                // of the body gets a folder of its own.
                std::string directory = (fs::temp_directory_path() / "grabix-bench-scan-XXXXXX").string();
                if (!mkdtemp(directory.data())) {
                    state.SkipWithError("cannot make a temporary directory");
                    return;
                }
                const std::string path = directory + "/libGrabixCamera.so";
                std::error_code error;
                // A failed copy is kept in error rather than thrown, and the loop reports it, so
                // the folder is still removed at the end.
                fs::copy_file(PluginDir("names4") + "/libGrabixCamera.so", path, error);
                {
                    // The inner block ends this loader state before the folder it points at is
                    // deleted.
                    const ScopedLoaderState scoped(directory);
                    // The only difference between the two benchmarks; the copying, touching and
                    // loading are the same.
                    PluginLoader::Instance().SetIsolatedScan(scan);
                    // The first entry leaves the access time alone. The second is the modification
                    // time, which starts at 1000000000 s and grows by one second per iteration:
                    // 1000000001, 1000000002 and so on, so no value repeats within a call.
                    timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
                    for (auto _ : state) {
                        ++times[1].tv_sec;
                        // Leaves the loop with break, not return, so that the folder is removed
                        // after a failure too.
                        if (error || utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
                            state.SkipWithError(("cannot copy or touch " + path).c_str());
                            break;
                        }
                        BareRegistry registry;
                        PluginLoader::Instance().LoadPlugins({"GrabixCamera"}, "Registrator",
                                                             static_cast<ICaptureFactoryRegistrator*>(&registry));
                        if (registry.cameraNames.empty()) {
                            state.SkipWithError(("the scanned plug-in " + path + " did not load").c_str());
                            break;
                        }
                    }
                }
                fs::remove_all(directory, error);
            },
            benchmark::kMillisecond);
    }
    AddRow({"Isolated scan of one plug-in file (helper process with its own Create), beside loading it unscanned",
            "IsolatedScan/one plug-in file/ours",
            "IsolatedScan/one plug-in file/unscanned",
            Check::Info,
            0,
            {}});
}

}  // namespace

// Loads the plug-in sets ahead of the timed runs, so that the benchmarks measure libraries already
// in the process. The factories stay cached in FactoryFor, while the registries here are dropped
// and only the loaded libraries remain.
void PreloadPlugins() {
    for (const char* set : {"names4", "names64", "names4096"}) FactoryFor(set);
    for (int count : {3, 30, 300}) {
        // Both ways, so that neither side's first call pays for the other.
        BareRegistry bare;
        // The result is not looked at here: a set that cannot be loaded is reported by the checks
        // in its own benchmarks.
        BareLoad(PluginDir("gen" + std::to_string(count)), GeneratedNames(count), bare);
        const ScopedLoaderState directory(PluginDir("gen" + std::to_string(count)));
        BareRegistry ours;
        PluginLoader::Instance().LoadPlugins(GeneratedNames(count), "Registrator",
                                             static_cast<ICaptureFactoryRegistrator*>(&ours));
    }
}

// The order of these calls is also the order of the rows in the printed table, since AddRow
// appends and PrintTable walks the rows from the front.
void RegisterCreationBenchmarks() {
    RegisterCreateMonitor();
    RegisterCreateStubMonitor();
    RegisterCreateSession();
    RegisterCreate();
    RegisterLoadPlugins();
    RegisterIsolatedScan();
}

}  // namespace GrabixBench
