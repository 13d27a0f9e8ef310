// The benchmark harness: logging set-up, shared factories, the reporter that
// keeps every repetition, and the table of targets.
#include "Harness.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "Core/PluginLoader/PluginLoader.h"
#include "support/LoaderState.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
// Lets Add compile in the callgrind requests. Whether they are used is decided at run time, by
// whether the process runs under valgrind.
#define GRABIX_BENCH_HAVE_CALLGRIND 1
#else
// Without the header, Add just runs the bodies and writes no dumps for ReportInstructions to read.
#define GRABIX_BENCH_HAVE_CALLGRIND 0
#endif

namespace GrabixBench {
namespace {

// Separates the benchmark name from the iteration count in a callgrind dump's tag.
const char* const kIterationsMark = " @iterations=";

// Created on first use and shared by AddRow, which fills it, and PrintTable, which reads it.
std::vector<Row>& Rows() {
    static std::vector<Row> rows;
    return rows;
}

// FactoryFor hands out references into this map. They survive later insertions, because a std::map
// does not move its elements, but not DropFactories.
std::map<std::string, boost::intrusive_ptr<Vornet::Grabix::ICaptureFactory>>& Factories() {
    static std::map<std::string, boost::intrusive_ptr<Vornet::Grabix::ICaptureFactory>> factories;
    return factories;
}

// Prints the console lines of the medians (or of single runs) and keeps every
// repetition's time per iteration, in nanoseconds, by benchmark name.
class CollectingReporter final : public benchmark::ConsoleReporter {
public:
    // Sorts the runs into three kinds: failures are noted and shown, single repetitions are stored
    // as samples, and of the aggregates only the median is shown. The table's own medians are
    // computed later from the samples.
    void ReportRuns(const std::vector<Run>& report) override {
        std::vector<Run> shown;
        for (const Run& run : report) {
            if (run.error_occurred) {
                // Once per benchmark, not once per repetition.
                const std::string failure = run.run_name.function_name + ": " + run.error_message;
                // The number of entries is added to the result of RunAndReport, so five
                // repetitions failing with one message count once. Two different messages from one
                // benchmark count twice.
                if (std::find(failed.begin(), failed.end(), failure) == failed.end()) failed.push_back(failure);
                shown.push_back(run);
                continue;
            }
            if (run.run_type == Run::RT_Iteration) {
                // Process CPU time: on a shared machine it leaves out the time
                // other processes held the CPU. Cases timed by hand (a new
                // thread, a child process) report that time instead.
                const bool manual = run.run_name.time_type.find("manual_time") != std::string::npos;
                const double time = manual ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
                // The adjusted times are per iteration in the benchmark's own unit. 2.5 in
                // microseconds becomes 2.5 * 1e9 / 1e6 = 2500 ns, so cases registered with
                // different units can share a table.
                const double ns = time * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
                // The key is the plain name given to Add, without the suffixes the library appends
                // for manual time or fixed iterations. Rows look their medians up by that name.
                samples[run.run_name.function_name].push_back(ns);
                // A single run gets no median aggregate, so it has to be shown itself.
                if (run.repetitions <= 1) shown.push_back(run);
            } else if (run.aggregate_name == "median") {
                shown.push_back(run);
            }
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    std::map<std::string, std::vector<double>> samples;
    std::vector<std::string> failed;
};

// Takes a copy, since it sorts. An even count averages the middle two: 3, 1, 2, 10 gives (2 + 3) /
// 2 = 2.5. An empty list gives 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Picks the unit by size: 950 gives "950.0 ns", 1500 gives "1.50 us" and 2500000 gives "2.50 ms".
// Milliseconds are the largest unit, so two seconds read "2000.00 ms".
std::string FormatTime(double ns) {
    char text[32];
    if (ns < 1e3) {
        std::snprintf(text, sizeof text, "%.1f ns", ns);
    } else if (ns < 1e6) {
        std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    }
    return text;
}

// The format must hold exactly one conversion for a double. Text beyond 31 characters is cut off.
std::string FormatNumber(double value, const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One row of the table, already turned into text; "-" marks a column that does not apply.
struct TableLine {
    std::string label, ours, baseline, ratio, target, result;
};

// What the medians are: nanoseconds per iteration, or instructions per
// iteration counted by callgrind.
enum class Measure { Time, Instructions };

std::string Format(double value, Measure measure) {
    return measure == Measure::Time ? FormatTime(value) : FormatNumber(value, "%.0f Ir");
}

// Evaluates one row against the medians; `missing` is set when a benchmark of
// the row did not run (filtered out or failed).
TableLine Evaluate(const Row& row, const std::map<std::string, double>& medians, Measure measure, bool& missed,
                   bool& missing) {
    // Reports an absent benchmark by returning false and leaves the output alone, so that a case
    // that did not run is not mistaken for one that took 0 ns.
    auto median = [&](const std::string& name, double& out) {
        const auto found = medians.find(name);
        if (found == medians.end()) return false;
        out = found->second;
        return true;
    };
    // These defaults are the final answer for an Info row, which fills in the figures it has and
    // returns with "info" as its result.
    TableLine line{row.label, "-", "-", "-", "-", "info"};
    missed = false;
    missing = false;
    // Growth needs every point of the series, so one absent benchmark leaves the whole row out.
    if (row.check == Check::Linear) {
        std::vector<double> times;
        for (const auto& point : row.series) {
            double t = 0;
            if (!median(point.second, t)) {
                missing = true;
                line.result = "not run";
                return line;
            }
            times.push_back(t);
        }
        // The cost of one more plug-in over the small range and over the large
        // one: growth is linear when the second is no larger than the first.
        const std::size_t last = times.size() - 1;
        // With 300, 3000 and 30000 us at 3, 30 and 300 plug-ins, the slopes are 2700 / 27 = 100
        // and 27000 / 270 = 100, a ratio of 1.00. At 40000 us for 300 the second becomes 137 and
        // the ratio 1.37, over a limit of 1.25. The series needs at least two points with
        // different counts.
        const double slopeSmall = (times[1] - times[0]) / (row.series[1].first - row.series[0].first);
        const double slopeLarge =
            (times[last] - times[last - 1]) / (row.series[last].first - row.series[last - 1].first);
        const double growth = slopeLarge / slopeSmall;
        line.ours = Format(slopeLarge, measure) + "/" + row.unit + " (" + std::to_string(row.series[last - 1].first) +
                    "->" + std::to_string(row.series[last].first) + ")";
        line.baseline = Format(slopeSmall, measure) + "/" + row.unit + " (" + std::to_string(row.series[0].first) +
                        "->" + std::to_string(row.series[1].first) + ")";
        line.ratio = FormatNumber(growth, "%.2f");
        line.target = "slope ratio <= " + FormatNumber(row.limit, "%.2f");
        // A small range that did not grow at all says the run was too noisy
        // to judge: that counts as missed, not as passed.
        missed = !(slopeSmall > 0 && growth <= row.limit);
        line.result = missed ? "FAIL" : "pass";
        return line;
    }
    double ours = 0;
    // Absolute time limits say nothing about instruction counts.
    if (!median(row.ours, ours) || (row.check == Check::Micros && measure == Measure::Instructions)) {
        missing = true;
        line.result = "not run";
        return line;
    }
    line.ours = Format(ours, measure);
    double baseline = 0;
    // A baseline that is named but did not run leaves the dashes in place. Only a Ratio row treats
    // that as not run; the other kinds are still shown.
    const bool haveBaseline = !row.baseline.empty() && median(row.baseline, baseline);
    if (haveBaseline) {
        line.baseline = Format(baseline, measure);
        line.ratio = FormatNumber(ours / baseline, "%.3f");
    }
    switch (row.check) {
        case Check::Ratio:
            if (!haveBaseline) {
                missing = true;
                line.result = "not run";
                return line;
            }
            line.target = "<= " + FormatNumber(row.limit, "%.2f");
            // Written as a negated comparison so that a ratio that is not a number counts as
            // missed.
            missed = !(ours / baseline <= row.limit);
            break;
        case Check::Micros:
            // The limit is in microseconds and the medians are in nanoseconds: 20 becomes 20000 ns
            // and is printed as "20.00 us". Reaching the limit exactly is a miss.
            line.target = "< " + FormatTime(row.limit * 1e3);
            missed = !(ours < row.limit * 1e3);
            break;
        // Linear rows have returned above and are listed only to make the switch complete. Info
        // rows leave here without a verdict.
        case Check::Linear:
        case Check::Info:
            return line;
    }
    line.result = missed ? "FAIL" : "pass";
    return line;
}

// Matches the key only at the start of a line and returns what follows the colon, without leading
// blanks. A matching line with no colon comes back whole; a file that cannot be opened, or has no
// match, gives "unknown".
std::string ReadFirstMatch(const char* path, const std::string& key) {
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        if (text.rfind(key, 0) == 0) {
            const auto colon = text.find(':');
            return colon == std::string::npos ? text : text.substr(text.find_first_not_of(" \t", colon + 1));
        }
    }
    return "unknown";
}

std::string MachineDescription() {
    std::ostringstream text;
    // Zeroed first, so that a failed uname prints empty fields instead of stray bytes.
    utsname name{};
    uname(&name);
    double load[3] = {0, 0, 0};
    // When no load average can be had, all three figures print as -1.00, which no real load can
    // be.
    if (getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = -1;
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    text << "- date: " << date << "\n"
         << "- CPU: " << ReadFirstMatch("/proc/cpuinfo", "model name") << ", " << sysconf(_SC_NPROCESSORS_ONLN)
         << " logical CPUs online\n"
         << "- load average at the end of the run: " << FormatNumber(load[0], "%.2f") << " "
         << FormatNumber(load[1], "%.2f") << " " << FormatNumber(load[2], "%.2f") << "\n"
         << "- kernel: " << name.sysname << " " << name.release << " " << name.machine << "\n"
         << "- compiler: g++ " << __VERSION__ << ", build type " << GRABIX_BENCH_BUILD_TYPE << "\n";
    return text.str();
}

// Prints (and writes as Markdown) the table of every row whose benchmarks ran;
// returns the number of targets missed.
int PrintTable(const std::map<std::string, double>& medians, Measure measure, const std::string& heading,
               const std::string& markdownPath, const std::string& markdownPreamble) {
    std::vector<TableLine> lines;
    int misses = 0;
    int notRun = 0;
    for (const Row& row : Rows()) {
        bool missed = false;
        bool missing = false;
        TableLine line = Evaluate(row, medians, measure, missed, missing);
        // A row that did not run is counted but is not a miss, so a filtered run is judged only on
        // the cases it selected. Benchmarks that failed are added separately in RunAndReport.
        if (missing) {
            ++notRun;
            continue;
        }
        misses += missed ? 1 : 0;
        lines.push_back(std::move(line));
    }
    std::ostringstream table;
    table << "| case | ours | baseline | ratio | target | result |\n|---|---|---|---|---|---|\n";
    for (const TableLine& line : lines) {
        table << "| " << line.label << " | " << line.ours << " | " << line.baseline << " | " << line.ratio << " | "
              << line.target << " | " << line.result << " |\n";
    }
    std::cout << "\n" << heading << "\n\n" << table.str();
    if (notRun) std::cout << "(" << notRun << " rows not shown: their benchmarks did not run or do not apply)\n";
    // An empty path means console only. Otherwise the file is overwritten with the same table,
    // under the preamble instead of the heading.
    if (!markdownPath.empty()) {
        std::ofstream out(markdownPath);
        out << markdownPreamble << "\n" << table.str();
    }
    return misses;
}

}  // namespace

void QuietLogging(const char* argv0) {
    google::InitGoogleLogging(argv0);
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    // One above the highest severity, so no message passes the threshold for stderr.
    FLAGS_stderrthreshold = google::NUM_SEVERITIES;
    for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) {
        // An empty base name turns the log file of that severity off.
        google::SetLogDestination(severity, "");
    }
    // Creates the sink during set-up, so that the first benchmark that logs does not pay for it.
    Sink();
}

Vornet::Grabix::Testing::LogCapture& Sink() {
    using Vornet::Grabix::Testing::LogCapture;
    // Never deleted, so it outlives the static objects and can still be used while the process
    // shuts down.
    static LogCapture* const sink = new LogCapture(LogCapture::Counting());
    return *sink;
}

std::string PluginDir(const std::string& set) { return std::string(GRABIX_BENCH_PLUGIN_ROOT) + "/" + set; }

// Builds the factory of a set on the first request and returns the same one afterwards. Benchmark
// bodies call it before their timed loop, so a first load there is not measured.
const boost::intrusive_ptr<Vornet::Grabix::ICaptureFactory>& FactoryFor(const std::string& set) {
    auto& factories = Factories();
    auto found = factories.find(set);
    if (found == factories.end()) {
        boost::intrusive_ptr<Vornet::Grabix::ICaptureFactory> factory;
        {
            // The loader state is changed only for the duration of Create, so that other
            // benchmarks can set up a folder of their own.
            const Vornet::Grabix::Testing::ScopedLoaderState loaderState(PluginDir(set));
            factory = Vornet::Grabix::CaptureFactory::Create();
        }
        found = factories.emplace(set, std::move(factory)).first;
    }
    return found->second;
}

// References obtained from FactoryFor are invalid after this; asking for a set again would build a
// new factory.
void DropFactories() { Factories().clear(); }

// Returns the registered benchmark so that callers can chain settings such as manual timing. The
// name must match the one used in a Row exactly, as the two are joined only by that text.
benchmark::internal::Benchmark* Add(const std::string& name, std::function<void(benchmark::State&)> body,
                                    benchmark::TimeUnit unit) {
    return benchmark::RegisterBenchmark(name.c_str(),
                                        [name, body](benchmark::State& state) {
#if GRABIX_BENCH_HAVE_CALLGRIND
                                            if (RUNNING_ON_VALGRIND) {
                                                // One dump per call of the body, tagged with the benchmark and its
                                                // iterations: ReportInstructions takes the slope between calls.
                                                CALLGRIND_ZERO_STATS;
                                                body(state);
                                                // Read after the body, when the number of iterations
                                                // done is known. A tag looks like "Create/3 plug-ins
                                                // loaded/ours @iterations=100", and
                                                // ReportInstructions splits it again at the mark.
                                                const std::string tag =
                                                    name + kIterationsMark + std::to_string(state.iterations());
                                                CALLGRIND_DUMP_STATS_AT(tag.c_str());
                                                // Without this return the body would run a second
                                                // time below.
                                                return;
                                            }
#endif
                                            body(state);
                                        })
        ->Unit(unit);
}

void AddRow(Row row) { Rows().push_back(std::move(row)); }

// Runs the selected benchmarks, reduces each one's samples to a median and judges the rows. The
// result is 0 only if no target was missed and no benchmark reported an error.
int RunAndReport(const std::string& markdownPath) {
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::map<std::string, double> medians;
    std::size_t repetitions = 0;
    for (const auto& entry : reporter.samples) {
        medians[entry.first] = Median(entry.second);
        // Failed repetitions leave no sample, so counts can differ between cases; the largest is
        // reported, hence "up to" in the headings.
        repetitions = std::max(repetitions, entry.second.size());
    }
    const int misses = PrintTable(
        medians, Measure::Time,
        "Medians of up to " + std::to_string(repetitions) +
            " repetitions (CPU time per iteration), ours and baseline interleaved in the same run:",
        markdownPath,
        MachineDescription() + "- repetitions per case: up to " + std::to_string(repetitions) + " (medians)\n");
    for (const std::string& failure : reporter.failed) std::cout << "benchmark error: " << failure << "\n";
    std::cout << (misses ? std::to_string(misses) + " target(s) missed" : std::string("all targets met")) << "\n";
    // A failed benchmark makes its row count as not run, not as missed, so the failures are added
    // here to keep the result from being 0.
    return misses + static_cast<int>(reporter.failed.size());
}

int ReportInstructions(const std::string& directory, const std::string& markdownPath) {
    // Each dump holds one call of one benchmark body: its trigger names the
    // benchmark and the iterations of that call, its summary the instructions.
    std::map<std::string, std::map<long, double>> calls;
    for (const auto& file : std::filesystem::directory_iterator(directory)) {
        std::ifstream in(file.path());
        std::string text, name;
        // Negative values mean "not found in this file" and are tested after the last line is
        // read.
        long iterations = -1;
        double instructions = -1;
        while (std::getline(in, text)) {
            static const std::string trigger = "desc: Trigger: Client Request: ";
            if (text.rfind(trigger, 0) == 0) {
                const std::string tag = text.substr(trigger.size());
                // Splits at the last mark. "CreateCameraMonitor/64/ours @iterations=1000" gives
                // the name before the mark and 1000 after it.
                const auto at = tag.rfind(kIterationsMark);
                if (at != std::string::npos) {
                    name = tag.substr(0, at);
                    iterations = std::atol(tag.c_str() + at + std::strlen(kIterationsMark));
                }
            } else if (text.rfind("summary: ", 0) == 0 || text.rfind("totals: ", 0) == 0) {
                // Reads the first number after the label. If a dump has both lines, the later one
                // is kept.
                instructions = std::atof(text.c_str() + text.find(' ') + 1);
            }
        }
        // Drops files without a benchmark tag, and calls with no iterations, which could not be
        // divided by.
        if (!name.empty() && iterations > 0 && instructions >= 0) calls[name][iterations] = instructions;
    }
    if (calls.empty()) {
        std::cout << "no callgrind dumps of benchmark calls in " << directory << "\n";
        return 1;
    }
    // Instructions per iteration: the slope between the two calls with the most
    // iterations, so that the set-up of each call cancels out.
    std::map<std::string, double> perIteration;
    for (const auto& entry : calls) {
        const auto& points = entry.second;
        auto last = points.rbegin();
        if (points.size() == 1) {
            // With a single call there is nothing to subtract, so this figure still includes the
            // body's set-up spread over its iterations.
            perIteration[entry.first] = last->second / static_cast<double>(last->first);
            continue;
        }
        auto previous = std::next(last);
        // If 100 iterations took 700000 instructions and 1000 took 5200000, this gives 4500000 /
        // 900 = 5000, and the 200000 of set-up in both drops out. The divisor cannot be 0, since
        // the map's keys differ.
        perIteration[entry.first] =
            (last->second - previous->second) / static_cast<double>(last->first - previous->first);
    }
    const int misses =
        PrintTable(perIteration, Measure::Instructions,
                   "Instructions per iteration (callgrind), ours and baseline from the same run:", markdownPath,
                   "- instruction counts from callgrind, one run\n");
    std::cout << (misses ? std::to_string(misses) + " target(s) missed by instruction count"
                         : std::string("all ratio targets met by instruction count"))
              << "\n";
    // Counts missed targets only. Rows without dumps, and those with a time limit in microseconds,
    // do not affect it.
    return misses;
}

}  // namespace GrabixBench
