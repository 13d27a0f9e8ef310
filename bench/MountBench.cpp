// The AVCHD monitor's source over a mount table of 2000 mounts, beside the
// bare reading and parsing of the same table: one enumeration after a change,
// and one after a change that brings a new volume.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Harness.h"
#include "camcorder/AvchdVolumeSource.h"
#include "camcorder/MountTable.h"
#include "support/Files.h"

namespace GrabixBench {
namespace {

using Vornet::Grabix::Plugins::AvchdSettings;
using Vornet::Grabix::Plugins::AvchdVolumeSource;
using Vornet::Grabix::Plugins::ParseMountTable;
using Vornet::Grabix::Plugins::ReadTextFile;

// The benchmark names and row labels below spell out 2000, so change them together with this.
constexpr int kMounts = 2000;

// A temporary folder with a mount table of kMounts unrelated mounts (their
// mount points exist, without an AVCHD structure) and one card.
class MountFixture {
public:
    MountFixture() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/grabix-bench-XXXXXX";
        // mkdtemp writes the final name into the buffer it is given, hence the modifiable string.
        if (::mkdtemp(pattern.data())) root = pattern;
        card = root + "/card";
        std::filesystem::create_directories(card + "/PRIVATE/AVCHD/BDMV");
        for (int i = 0; i < kMounts; ++i) {
            const std::string point = root + "/mounts/" + std::to_string(i);
            std::filesystem::create_directories(point + "/DCIM");
            // The first line reads "100 1 8:0 / <root>/mounts/0 rw,relatime shared:1 - ext4
            // /dev/sdx0 rw". The mount ids run from 100 to 2099, clear of the 9000 and 10000
            // upwards that the card uses.
            unrelated += std::to_string(100 + i) + " 1 8:" + std::to_string(i % 250) + " / " + point +
                         " rw,relatime shared:1 - ext4 /dev/sdx" + std::to_string(i) + " rw\n";
        }
        table = root + "/mountinfo";
        Write(unrelated);
    }
    ~MountFixture() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // The table with the card mounted under mount id `id` (0: no card).
    void Write(const std::string& text) const { std::ofstream(table, std::ios::trunc) << text; }
    // The card's line comes last, and the bare new-mount case relies on that when it takes
    // entries.back().
    std::string WithCard(int id) const {
        return unrelated + std::to_string(id) + " 1 8:17 / " + card + " rw - vfat /dev/sdb1 rw\n";
    }

    // A new source for each benchmark run, so that nothing it remembers carries over from another.
    // It reads the fixture's table in place of the system's.
    std::unique_ptr<AvchdVolumeSource> MakeSource() const {
        AvchdSettings settings;
        settings.mountTable = table;
        settings.diskRoot = root + "/disk";
        return std::make_unique<AvchdVolumeSource>(settings);
    }

    std::string root;
    std::string card;
    std::string table;
    std::string unrelated;
};

// Built on first use, so a run that filters these cases out does not create the folders. The cases
// share one table file, and each writes the content it needs before reading.
const MountFixture& Fixture() {
    static const MountFixture* const fixture = new MountFixture();
    return *fixture;
}

void RegisterRefresh() {
    const std::string base = "AVCHD refresh/2000 mounts/";
    Add(
        base + "ours",
        [](benchmark::State& state) {
            const MountFixture& fixture = Fixture();
            fixture.Write(fixture.WithCard(9000));
            auto source = fixture.MakeSource();
            // One enumeration outside the measurement, so the loop does not pay for the source's
            // first look at the table.
            source->Enumerate(false);
            for (auto _ : state) {
                auto devices = source->Enumerate(true);
                // Just the card may be listed; the other mount points have only a DCIM folder.
                if (devices.size() != 1) state.SkipWithError("the card is not listed");
                benchmark::DoNotOptimize(devices.data());
            }
        },
        benchmark::kMicrosecond);
    Add(
        base + "bare",
        [](benchmark::State& state) {
            const MountFixture& fixture = Fixture();
            fixture.Write(fixture.WithCard(9000));
            for (auto _ : state) {
                std::string text;
                int error = 0;
                // Reads the file anew in each iteration, as the cost of reading is part of the
                // baseline.
                if (!ReadTextFile(fixture.table, text, error, 64 << 20)) state.SkipWithError("cannot read the table");
                auto entries = ParseMountTable(text);
                benchmark::DoNotOptimize(entries.data());
            }
        },
        benchmark::kMicrosecond);
    // If reading and parsing take 1000 microseconds, one refresh may take 1600.
    AddRow({"AVCHD monitor: one refresh, 2000 mounts, against reading and parsing the table once",
            base + "ours",
            base + "bare",
            Check::Ratio,
            1.6,
            {}});
}

void RegisterNewMount() {
    const std::string base = "AVCHD new mount/2000 mounts/";
    Add(
        base + "ours",
        [](benchmark::State& state) {
            const MountFixture& fixture = Fixture();
            fixture.Write(fixture.unrelated);
            auto source = fixture.MakeSource();
            // Shows the source the table without the card first, so that the card is new to it in
            // the first iteration.
            source->Enumerate(false);
            // Even ids mean mounted: 10000 brings the card, 10001 removes it, 10002 brings it back
            // under an id not used before.
            int id = 10000;
            for (auto _ : state) {
                // Writing the table of some 2000 lines is not part of what is compared.
                state.PauseTiming();
                // Alternately mounted (under a new mount id) and gone.
                const bool mounted = id % 2 == 0;
                fixture.Write(mounted ? fixture.WithCard(id) : fixture.unrelated);
                ++id;
                state.ResumeTiming();
                auto devices = source->Enumerate(false);
                // Checks both directions: the card has to appear when mounted and to vanish when
                // gone.
                if (devices.size() != (mounted ? 1u : 0u)) state.SkipWithError("the card's list is wrong");
                benchmark::DoNotOptimize(devices.data());
            }
        },
        benchmark::kMicrosecond);
    Add(
        base + "bare",
        [](benchmark::State& state) {
            const MountFixture& fixture = Fixture();
            // Same start and same alternation as in "ours", so both sides average over the same
            // mix of tables.
            int id = 10000;
            for (auto _ : state) {
                state.PauseTiming();
                const bool mounted = id % 2 == 0;
                fixture.Write(mounted ? fixture.WithCard(id) : fixture.unrelated);
                ++id;
                state.ResumeTiming();
                // The bare way: read, parse, and look at the new mount only.
                std::string text;
                int error = 0;
                if (!ReadTextFile(fixture.table, text, error, 64 << 20)) state.SkipWithError("cannot read the table");
                auto entries = ParseMountTable(text);
                struct stat status;
                // The stat runs only in the iterations with the card, where the last entry is the
                // card's line.
                const bool found =
                    mounted && ::stat((entries.back().mountPoint + "/PRIVATE/AVCHD/BDMV").c_str(), &status) == 0;
                benchmark::DoNotOptimize(found);
            }
        },
        benchmark::kMicrosecond);
    AddRow({"AVCHD monitor: a change that brings one new mount, 2000 mounts, against reading, parsing and one stat",
            base + "ours",
            base + "bare",
            Check::Ratio,
            1.6,
            {}});
}

}  // namespace

void RegisterMountBenchmarks() {
    RegisterRefresh();
    RegisterNewMount();
}

}  // namespace GrabixBench
