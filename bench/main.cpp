// The benchmark suite of the factory: runs every case with repetitions and
// prints the table of medians against the targets. Exits 1 when a target is
// missed, 2 on a usage error.
//
//   grabix-bench [--markdown=FILE] [Google Benchmark flags...]
//   grabix-bench --instructions-from=DIR [--markdown=FILE]
// The second form reads the callgrind dumps of a run under
// `valgrind --tool=callgrind` and prints the table by instruction counts.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Harness.h"

int main(int argc, char** argv) {
    using namespace GrabixBench;
    if (argc > 1 && std::strcmp(argv[1], kFirstRaiseChildFlag) == 0) {
        QuietLogging(argv[0]);
        return FirstRaiseChildMain();
    }

    // Defaults first, so that flags given on the command line override them.
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char minTime[] = "--benchmark_min_time=0.1";
    std::vector<char*> args{argv[0], repetitions, interleave, minTime};
    std::string markdown;
    std::string instructions;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--markdown=", 0) == 0) {
            markdown = arg.substr(std::strlen("--markdown="));
        } else if (arg.rfind("--instructions-from=", 0) == 0) {
            instructions = arg.substr(std::strlen("--instructions-from="));
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    QuietLogging(argv[0]);
    if (!instructions.empty()) {
        // Only the rows are needed: register without loading anything.
        RegisterCreationBenchmarks();
        RegisterObserverBenchmarks();
        RegisterRaiseBenchmarks();
        RegisterImportBenchmarks();
        RegisterMountBenchmarks();
        RegisterCameraBenchmarks();
        return ReportInstructions(instructions, markdown) ? 1 : 0;
    }
    PreloadPlugins();
    RegisterCreationBenchmarks();
    RegisterObserverBenchmarks();
    RegisterRaiseBenchmarks();
    RegisterImportBenchmarks();
    RegisterMountBenchmarks();
    RegisterCameraBenchmarks();
    // One raise before any case: the steady-state and new-thread cases measure
    // a process that has raised before; the fresh-process case measures the
    // first raise of all.
    RaiseOnce(*FactoryFor("names4"));

    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    const int misses = RunAndReport(markdown);
    benchmark::Shutdown();
    DropFactories();
    DropImportCards();
    google::RemoveLogSink(&Sink());
    google::ShutdownGoogleLogging();
    return misses ? 1 : 0;
}
