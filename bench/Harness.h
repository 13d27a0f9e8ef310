// The benchmark harness: quiet logging, the plug-in directories, the factories
// the benchmarks share, and the table of targets that compares "ours" with the
// bare baseline measured in the same run.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include "CaptureFactory/CaptureFactory.h"
#include "support/LogCapture.h"

namespace GrabixBench {

// Turns glog's own stderr and file output off and installs Sink(). Call once,
// from main.
void QuietLogging(const char* argv0);
// The tests' log sink in counting mode: it keeps nothing and only counts the
// lines it was sent, so a benchmark can show that both sides wrote the same
// number of lines. Installed for the whole run, never destroyed.
Vornet::Grabix::Testing::LogCapture& Sink();

// The directory of one set of benchmark plug-ins ("names64", "gen300", ...).
std::string PluginDir(const std::string& set);

// A factory made by Create from the plug-ins in PluginDir(set), kept for the
// whole run. Restores the loader's directory afterwards.
const boost::intrusive_ptr<Vornet::Grabix::ICaptureFactory>& FactoryFor(const std::string& set);
void DropFactories();

// What a table row checks.
enum class Check {
    Ratio,   // ours median / baseline median <= limit
    Micros,  // ours median in microseconds <= limit
    Linear,  // ours cost grows linearly over the sizes (see Row::series)
    Info,    // shown, not checked
};

struct Row {
    std::string label;
    std::string ours;      // benchmark name
    std::string baseline;  // benchmark name, may be empty
    Check check = Check::Info;
    double limit = 0;
    // For Check::Linear: (size, benchmark name) of each point, smallest first.
    std::vector<std::pair<int, std::string>> series;
    // For Check::Linear: what one unit of size is, for the slopes' text.
    std::string unit = "plug-in";
};

// Registers a benchmark under `name` (nanoseconds unless `unit` says otherwise).
benchmark::internal::Benchmark* Add(const std::string& name, std::function<void(benchmark::State&)> body,
                                    benchmark::TimeUnit unit = benchmark::kNanosecond);
void AddRow(Row row);

// Loads every benchmark plug-in once, through the loader and the bare way,
// before any case runs, so that each case meets the same set of loaded
// libraries (the system loader's lookup of an already loaded library walks
// them all) and no case pays for a first load.
void PreloadPlugins();

// The benchmark groups; each registers its benchmarks and rows.
void RegisterCreationBenchmarks();
void RegisterObserverBenchmarks();
void RegisterRaiseBenchmarks();
void RegisterMountBenchmarks();
void RegisterCameraBenchmarks();
// The import engine against cp (bench/ImportBench.cpp); DropImportCards
// unmounts and removes the cards and destinations it made.
void RegisterImportBenchmarks();
void DropImportCards();

// Runs one raise in a fresh process (the benchmark executable itself, started
// with kFirstRaiseChildFlag) and returns the microseconds it took there.
extern const char* const kFirstRaiseChildFlag;
int FirstRaiseChildMain();
// Raises the factory's "no such monitor" failure once and catches it.
void RaiseOnce(const Vornet::Grabix::ICaptureFactory& factory);

// Runs the registered benchmarks, prints their medians and the table; writes
// the table as Markdown to `markdownPath` when it is not empty. Returns the
// number of rows whose target was missed.
int RunAndReport(const std::string& markdownPath);

// Under callgrind every benchmark call dumps its instruction count. Reads the
// dumps in `directory`, prints the table with instructions per iteration
// instead of time (absolute time limits do not apply) and returns the number
// of targets missed.
int ReportInstructions(const std::string& directory, const std::string& markdownPath);

}  // namespace GrabixBench
