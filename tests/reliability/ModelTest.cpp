// Randomised sequences of registrations, copies and assignments on two
// factories, checked after every step against a small reference model of the
// registry rules: the DEFAULT entry, the first registration of a name wins,
// the camera name list, last-wins aggregators and listener. The seed is
// printed; GRABIX_MODEL_SEED repeats a run.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureFactory/CaptureFactory.h"
#include "kit/CountedObjects.h"
#include "kit/ScenarioLedger.h"
#include "support/CaptureHelpers.h"
#include "support/FactoryPeer.h"

namespace Vornet {
namespace Grabix {
namespace ReliabilityTests {
namespace {

using Peer = CaptureFactoryTestPeer;
const std::string& kDefault = Proc::ImplNames::DEFAULT;

constexpr int kSequences = 150;
constexpr int kStepsPerSequence = 60;
// The creation check (every name through every creation operation) runs
// after every this many steps, and at the end of each sequence.
constexpr int kCreationCheckEvery = 8;

// Byte-wise order, bytes compared as unsigned values, a prefix first: written
// out here rather than taken from std::string, so that the model does not
// share the factory's comparison.
struct ByteLess {
    bool operator()(const std::string& a, const std::string& b) const {
        const std::size_t common = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < common; ++i) {
            const auto x = static_cast<unsigned char>(a[i]);
            const auto y = static_cast<unsigned char>(b[i]);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};

// Names drawn by the sequences: the DEFAULT name, the empty name, case and
// prefix neighbours, a name with an embedded zero byte and one with a high byte.
const std::vector<std::string> kNames = {kDefault, "", "a", "A", "ab", "Stub", std::string("a\0b", 3), "\xff", "Z"};
const std::string kAbsent = "never registered";

enum Map { kAvchdMonitors, kCameraMonitors, kAvchdSessions, kCameraSessions, kMaps };
const char* const kMapNames[kMaps] = {"AVCHD monitors", "camera monitors", "AVCHD sessions", "camera sessions"};

// Creator ids; kEmpty stands for an empty creator.
constexpr int kEmpty = 0;

struct Model {
    std::map<std::string, int, ByteLess> maps[kMaps];
    std::vector<std::string> cameraList;
    // kNone: the slot is empty.
    static constexpr int kNone = -1;
    int monitorAggregator = kNone;
    int sessionAggregator = kNone;
    // Index into the listener pool, kNone for none.
    int listener = kNone;

    void RegisterNamed(Map map, const std::string& name, int id) {
        auto& creators = maps[map];
        if (creators.empty()) creators.emplace(kDefault, id);
        creators.emplace(name, id);
        if (map == kCameraMonitors) cameraList.push_back(name);
    }
};

std::string Printable(const std::string& name) {
    std::ostringstream out;
    out << '"';
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7f) {
            out << c;
        } else {
            out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
        }
    }
    out << '"';
    return out.str();
}

MonitorCreator MonitorCreatorOf(int id) {
    if (id == kEmpty) return MonitorCreator();
    return [id](const boost::intrusive_ptr<IDeviceListener>& listener) {
        return boost::intrusive_ptr<IDeviceMonitor>(new CountedMonitor(std::to_string(id), listener));
    };
}

SessionCreator SessionCreatorOf(int id) {
    if (id == kEmpty) return SessionCreator();
    return [id](const CaptureSessionInitializer&) {
        return boost::intrusive_ptr<ICaptureSession>(new CountedSession(std::to_string(id)));
    };
}

// What a creation operation gave, as the model predicts it: the creator's id,
// "empty" for std::bad_function_call, "missing" for a CaptureException.
template <class Call>
std::string Outcome(Call&& call) {
    try {
        return call();
    } catch (const std::bad_function_call&) {
        return "empty";
    } catch (const CaptureException&) {
        return "missing";
    }
}

std::string Expected(const Model& model, Map map, const std::string& name) {
    const auto found = model.maps[map].find(name);
    if (found == model.maps[map].end()) return "missing";
    return found->second == kEmpty ? "empty" : std::to_string(found->second);
}

class RegistryModel : public ::testing::Test {
protected:
    void SetUp() override {
        const char* fixed = std::getenv("GRABIX_MODEL_SEED");
        seed = fixed ? std::strtoull(fixed, nullptr, 10) : std::random_device()();
        std::cout << "[  MODEL   ] seed " << seed << " (GRABIX_MODEL_SEED=" << seed << " repeats this run)\n";
        for (auto& listener : listeners) listener = boost::intrusive_ptr<IDeviceListener>(new CountedListener());
    }

    void TearDown() override {
        factories[0].reset();
        factories[1].reset();
        for (auto& listener : listeners) listener.reset();
        EXPECT_EQ(Ledger().liveMonitors.load(), 0);
        EXPECT_EQ(Ledger().liveSessions.load(), 0);
        EXPECT_EQ(Ledger().liveListeners.load(), 0) << "a factory kept a listener reference";
    }

    const IDeviceListener* ListenerOf(const Model& model) const {
        return model.listener == Model::kNone ? nullptr : listeners[model.listener].get();
    }

    // One random step on factory `x` (and, for copies, from `y`), applied to
    // the factory and to the model. Returns its description.
    std::string Step(std::mt19937_64& random) {
        auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        const int x = static_cast<int>(pick(2));
        const int y = static_cast<int>(pick(2));
        ICaptureFactoryRegistrator& registrator = Peer::Registrator(*factories[x]);
        Model& model = models[x];
        const std::size_t kind = pick(16);
        // One creator in eight is empty.
        const int id = pick(8) == 0 ? kEmpty : ++lastId;
        std::ostringstream step;
        step << "factory " << x << ": ";
        if (kind < 10) {
            const Map map = static_cast<Map>(kind % kMaps);
            const std::string& name = kNames[pick(kNames.size())];
            switch (map) {
                case kAvchdMonitors:
                    registrator.RegisterAVCHDMonitorCreator(name, MonitorCreatorOf(id));
                    break;
                case kCameraMonitors:
                    registrator.RegisterCameraMonitorCreator(name, MonitorCreatorOf(id));
                    break;
                case kAvchdSessions:
                    registrator.RegisterAVCHDCaptureSessionCreator(name, SessionCreatorOf(id));
                    break;
                case kCameraSessions:
                    registrator.RegisterCameraCaptureSessionCreator(name, SessionCreatorOf(id));
                    break;
                case kMaps:
                    break;
            }
            model.RegisterNamed(map, name, id);
            step << "register " << kMapNames[map] << " " << Printable(name) << " -> " << id;
        } else if (kind == 10) {
            registrator.RegisterDeviceMonitorAggregatorCreator(
                id == kEmpty
                    ? MonitorAggregatorCreator()
                    : MonitorAggregatorCreator([id](const boost::intrusive_ptr<ICaptureFactory>&) {
                          return boost::intrusive_ptr<IDeviceMonitor>(new CountedMonitor(std::to_string(id), nullptr));
                      }));
            model.monitorAggregator = id == kEmpty ? Model::kNone : id;
            step << "monitor aggregator -> " << id;
        } else if (kind == 11) {
            registrator.RegisterCameraCaptureSessionAggregatorCreator(
                id == kEmpty ? SessionAggregatorCreator()
                             : SessionAggregatorCreator([id](const CaptureSessionInitializer&,
                                                             const boost::intrusive_ptr<ICaptureFactory>&) {
                                   return boost::intrusive_ptr<ICaptureSession>(new CountedSession(std::to_string(id)));
                               }));
            model.sessionAggregator = id == kEmpty ? Model::kNone : id;
            step << "session aggregator -> " << id;
        } else if (kind == 12) {
            const int listener = static_cast<int>(pick(listeners.size() + 1)) - 1;
            registrator.RegisterDeviceListener(listener < 0 ? nullptr : listeners[listener]);
            model.listener = listener;
            step << "listener -> " << listener;
        } else if (kind < 15) {
            // Copy construction: factory x becomes a copy of factory y.
            factories[x] = boost::intrusive_ptr<CaptureFactory>(new CaptureFactory(*factories[y]));
            models[x] = models[y];
            step << "copy-construct from factory " << y;
        } else {
            // Copy assignment, to itself when x == y.
            *factories[x] = *factories[y];
            models[x] = models[y];
            step << "copy-assign from factory " << y;
        }
        return step.str();
    }

    // The registry as the peer reads it against the model.
    void ExpectRegistry(int f) {
        SCOPED_TRACE("factory " + std::to_string(f));
        const Model& model = models[f];
        const RegistrySnapshot snapshot = Peer::Snapshot(*factories[f]);
        const std::vector<std::string>* keys[kMaps] = {&snapshot.avchdMonitors, &snapshot.cameraMonitors,
                                                       &snapshot.avchdSessions, &snapshot.cameraSessions};
        for (int map = 0; map < kMaps; ++map) {
            std::vector<std::string> expected;
            for (const auto& entry : model.maps[map]) expected.push_back(entry.first);
            EXPECT_EQ(*keys[map], expected) << kMapNames[map] << ": names or their order differ";
        }
        EXPECT_EQ(snapshot.cameraMonitorList, model.cameraList);
        EXPECT_EQ(snapshot.monitorAggregator, model.monitorAggregator != Model::kNone);
        EXPECT_EQ(snapshot.sessionAggregator, model.sessionAggregator != Model::kNone);
        EXPECT_EQ(snapshot.listener, ListenerOf(model));
    }

    // Every name through every creation operation against the model.
    void ExpectCreation(int f, std::mt19937_64& random) {
        SCOPED_TRACE("factory " + std::to_string(f));
        const Model& model = models[f];
        CaptureFactory& factory = *factories[f];
        const boost::intrusive_ptr<ICaptureFactory> handle(&factory);
        const IDeviceListener* listener = ListenerOf(model);
        // Anything but exactly one AVCHD source selects the camera sessions.
        const CaptureSessionInitializer cameraInitializers[] = {InitializerOf({}), InitializerOf({0}),
                                                                InitializerOf({1, 1}), InitializerOf({0, 1})};
        const CaptureSessionInitializer& camera = cameraInitializers[random() % 4];
        const CaptureSessionInitializer avchd = InitializerOf({1});
        std::vector<std::string> names = kNames;
        names.push_back(kAbsent);
        for (const std::string& name : names) {
            SCOPED_TRACE("name " + Printable(name));
            auto monitor = [&](Map map) {
                const boost::intrusive_ptr<IDeviceMonitor> made =
                    map == kAvchdMonitors ? factory.CreateAVCHDMonitor(name) : factory.CreateCameraMonitor(name);
                EXPECT_EQ(dynamic_cast<CountedMonitor&>(*made).GetListener().get(), listener)
                    << "the creator did not get the factory's listener";
                return made->GetImplementationName();
            };
            EXPECT_EQ(Outcome([&] { return monitor(kAvchdMonitors); }), Expected(model, kAvchdMonitors, name));
            EXPECT_EQ(Outcome([&] { return monitor(kCameraMonitors); }), Expected(model, kCameraMonitors, name));
            EXPECT_EQ(Outcome([&] { return NameOf(factory.CreateCaptureSession(avchd, name)); }),
                      Expected(model, kAvchdSessions, name));
            EXPECT_EQ(Outcome([&] { return NameOf(factory.CreateCaptureSession(camera, name)); }),
                      Expected(model, kCameraSessions, name));
        }
        // A missing monitor name is reported with the fixed text and the name.
        try {
            factory.CreateCameraMonitor(kAbsent);
        } catch (const CaptureException&) {
            EXPECT_EQ(CaptureDescriptionOf(std::current_exception()),
                      "Cannot find device monitor creator implementation with name: " + kAbsent);
        }
        const auto aggregator = [](int id) { return id == Model::kNone ? "missing" : std::to_string(id); };
        EXPECT_EQ(Outcome([&] { return NameOf(factory.CreateDeviceMonitorAggregator(handle)); }),
                  aggregator(model.monitorAggregator));
        EXPECT_EQ(Outcome([&] { return NameOf(factory.CreateCaptureSessionAggregator(camera, handle)); }),
                  aggregator(model.sessionAggregator));
    }

    std::uint64_t seed = 0;
    int lastId = 0;
    boost::intrusive_ptr<CaptureFactory> factories[2];
    Model models[2];
    std::array<boost::intrusive_ptr<IDeviceListener>, 3> listeners;
};

TEST_F(RegistryModel, RandomSequencesFollowTheRules) {
    for (int sequence = 0; sequence < kSequences; ++sequence) {
        std::mt19937_64 random(seed + static_cast<std::uint64_t>(sequence));
        factories[0] = Peer::MakeEmpty();
        factories[1] = Peer::MakeEmpty();
        models[0] = Model();
        models[1] = Model();
        std::vector<std::string> steps;
        for (int step = 0; step < kStepsPerSequence && !HasFailure(); ++step) {
            steps.push_back(Step(random));
            ExpectRegistry(0);
            ExpectRegistry(1);
            if (step % kCreationCheckEvery == kCreationCheckEvery - 1 || step == kStepsPerSequence - 1) {
                ExpectCreation(0, random);
                ExpectCreation(1, random);
            }
        }
        if (HasFailure()) {
            std::ostringstream trace;
            for (std::size_t i = 0; i < steps.size(); ++i) trace << "  step " << i << ": " << steps[i] << "\n";
            ADD_FAILURE() << "seed " << seed << ", sequence " << sequence << " (seeded with " << seed + sequence
                          << "), steps:\n"
                          << trace.str();
            return;
        }
    }
    std::cout << "[  MODEL   ] " << kSequences << " sequences of " << kStepsPerSequence << " steps on two factories\n";
}

}  // namespace
}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet
