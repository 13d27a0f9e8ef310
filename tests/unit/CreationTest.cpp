// Tests of object creation: name lookup, session map selection, what creators
// receive and return, the raise sites, and the fallbacks installed by Create.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CapturedFailure.h"
#include "Core/PluginLoader/PluginLoader.h"
#include "TestDoubles.h"

namespace UnitTests {
namespace {

// In these tests a map's first registration answers to this name as well as to its own, so it
// serves both as a requested name and as an expected map key.
const std::string kDefault = Vornet::Proc::ImplNames::DEFAULT;
// Failure texts are this prefix followed directly by the requested name, so comparing whole
// strings also checks that the name is reported unaltered.
const std::string kMissingMonitor = "Cannot find device monitor creator implementation with name: ";
const std::string kMissingSession = "Cannot find capture session creator implementation with name: ";

// The size test comes first because the subtraction is unsigned and would wrap for a tail longer
// than the text. With 5 characters of text and 3 of tail, the comparison starts at index 2.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

using MonitorOperation = boost::intrusive_ptr<IDeviceMonitor> (ICaptureFactory::*)(const std::string&) const;
// Pairs a creating call with the registration that feeds the same map. A mismatched pair would
// register in one map and look up in the other, so each lookup by name would fail. Both pointers
// name interface members, so tests call them through interface references.
struct MonitorOperationCase {
    const char* name;
    MonitorOperation create;
    void (ICaptureFactoryRegistrator::*registerCreator)(const std::string&, MonitorCreator);
};
const MonitorOperationCase kMonitorOperations[] = {
    {"CreateAVCHDMonitor", &ICaptureFactory::CreateAVCHDMonitor,
     &ICaptureFactoryRegistrator::RegisterAVCHDMonitorCreator},
    {"CreateCameraMonitor", &ICaptureFactory::CreateCameraMonitor,
     &ICaptureFactoryRegistrator::RegisterCameraMonitorCreator},
};

// Runs one table of names against both monitor maps. "A" must be registered first, since the
// kDefault row expects the tag of the first registration.
TEST(NameLookup, MatchesNamesExactlyByteForByte) {
    struct Case {
        std::string requested;
        std::string expectedTag;  // empty: the lookup fails
    };
    // The failing rows are near misses: padding, case, repetition, and another byte sequence for
    // the same visible letter. The row with the embedded zero passes its length explicitly, so the
    // name has two bytes; a lookup that stopped at the zero would wrongly find "A". The "default"
    // row relies on kDefault being spelled differently.
    const Case cases[] = {
        {"A", "upper"},
        {"a", "lower"},
        {kDefault, "upper"},  // the first registration
        {"Cam\xC3\xA9", "composed"},
        {"A ", ""},
        {" A", ""},
        {"AA", ""},
        {"", ""},
        {std::string("A\0", 2), ""},
        {"default", ""},
        {"Came\xCC\x81", ""},  // the same letter, decomposed
    };
    for (const MonitorOperationCase& operation : kMonitorOperations) {
        auto factory = Peer::MakeEmpty();
        ICaptureFactoryRegistrator& registrator = Peer::Registrator(*factory);
        (registrator.*operation.registerCreator)("A", MonitorMaking("upper"));
        (registrator.*operation.registerCreator)("a", MonitorMaking("lower"));
        (registrator.*operation.registerCreator)("Cam\xC3\xA9", MonitorMaking("composed"));
        // Taken after the registrations and before any lookup, so a lookup that inserted missing
        // keys, as operator[] on a map does, would show up in the comparison below.
        const RegistryView before = ViewOf(*factory);
        const ICaptureFactory& host = *factory;
        for (const Case& c : cases) {
            // The byte count tells apart names that print alike, such as "A" and the two-byte "A"
            // with a trailing zero.
            SCOPED_TRACE(std::string(operation.name) + " of '" + c.requested + "' (" +
                         std::to_string(c.requested.size()) + " bytes)");
            // An empty tag can stand for failure because no creator registered here uses one.
            if (!c.expectedTag.empty()) {
                EXPECT_EQ(TagOf((host.*operation.create)(c.requested)), c.expectedTag);
                continue;
            }
            const CapturedFailure failure = CaptureFailure([&] { (host.*operation.create)(c.requested); });
            // A fatal check, because the description means nothing if no CaptureException was
            // caught; it ends the whole test, not just this row.
            ASSERT_TRUE(failure.raised) << failure.other;
            EXPECT_EQ(failure.description, kMissingMonitor + c.requested);
        }
        // Failed lookups insert nothing.
        const RegistryView after = ViewOf(*factory);
        EXPECT_EQ(after.avchdMonitors, before.avchdMonitors);
        EXPECT_EQ(after.cameraMonitors, before.cameraMonitors);
    }
}

// The blank name is registered second on purpose. If an empty request were treated as a request
// for the default, the first creator would answer and the tag would be "x".
TEST(NameLookup, EmptyNameIsLookedUpLikeAnyOther) {
    for (const MonitorOperationCase& operation : kMonitorOperations) {
        SCOPED_TRACE(operation.name);
        auto factory = Peer::MakeEmpty();
        (Peer::Registrator(*factory).*operation.registerCreator)("x", MonitorMaking("x"));
        (Peer::Registrator(*factory).*operation.registerCreator)("", MonitorMaking("blank"));
        EXPECT_EQ(TagOf(((*factory).*operation.create)("")), "blank");
    }
}

TEST(NameLookup, EachMonitorOperationConsultsOnlyItsOwnMap) {
    auto factory = Peer::MakeEmpty();
    // Each map gets one name of its own first and then the shared name "Both". The order fixes
    // what kDefault finds later: "OnlyCamera" in one map and "OnlyAvchd" in the other.
    ICaptureFactoryRegistrator& registrator = Peer::Registrator(*factory);
    registrator.RegisterCameraMonitorCreator("OnlyCamera", MonitorMaking("camera"));
    registrator.RegisterAVCHDMonitorCreator("OnlyAvchd", MonitorMaking("avchd"));
    registrator.RegisterCameraMonitorCreator("Both", MonitorMaking("camera-both"));
    registrator.RegisterAVCHDMonitorCreator("Both", MonitorMaking("avchd-both"));

    EXPECT_EQ(TagOf(factory->CreateCameraMonitor("OnlyCamera")), "camera");
    EXPECT_EQ(TagOf(factory->CreateAVCHDMonitor("OnlyAvchd")), "avchd");
    EXPECT_EQ(TagOf(factory->CreateCameraMonitor("Both")), "camera-both");
    EXPECT_EQ(TagOf(factory->CreateAVCHDMonitor("Both")), "avchd-both");
    // The default is kept per map, and the later "Both" registration does not take it over: the
    // expected tag is "camera", not "camera-both".
    EXPECT_EQ(TagOf(factory->CreateCameraMonitor(kDefault)), "camera");
    EXPECT_EQ(TagOf(factory->CreateAVCHDMonitor(kDefault)), "avchd");
    // No separate check that something was raised is needed here: if nothing was, the captured
    // description stays empty and the comparison fails.
    EXPECT_EQ(CaptureFailure([&] { factory->CreateAVCHDMonitor("OnlyCamera"); }).description,
              kMissingMonitor + "OnlyCamera");
    EXPECT_EQ(CaptureFailure([&] { factory->CreateCameraMonitor("OnlyAvchd"); }).description,
              kMissingMonitor + "OnlyAvchd");
}

// An initializer over the given sources; the sources stay owned by the caller.
CaptureSessionInitializer InitializerOf(const std::vector<std::shared_ptr<const ICaptureSource>>& sources) {
    // The vector is copied into a new shared list, but the source objects are shared through their
    // pointers, so a test can keep its fakes and read their counters after the calls.
    return CaptureSessionInitializer{std::make_shared<const CaptureSourceList>(sources)};
}

// The AVCHD map is chosen only when the list has exactly one entry and that entry's kind is AVCHD;
// any other list that is accepted goes to the camera map, including an empty one.
TEST(SessionSelection, OnlyASingleAvchdSourceSelectsTheAvchdSessions) {
    const std::int32_t avchd = static_cast<std::int32_t>(DeviceKind::AVCHD);
    const std::int32_t camera = static_cast<std::int32_t>(DeviceKind::Camera);
    // A marker value for the table, distinct from every kind used in the rows, including the
    // unknown 7 and the negative -5.
    const std::int32_t kNullEntry = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* name;
        std::vector<std::int32_t> kinds;  // kNullEntry: a null entry
        bool selectsAvchd;
    };
    // Two null entries are accepted because a list whose length is not one is routed without
    // looking at its entries. A lone null entry is a different case, covered by the next test.
    const Case cases[] = {
        {"one AVCHD source", {avchd}, true},
        {"one camera source", {camera}, false},
        {"one source of an unknown kind", {7}, false},
        {"one source of a negative kind", {-5}, false},
        {"no source", {}, false},
        {"two AVCHD sources", {avchd, avchd}, false},
        {"AVCHD then camera", {avchd, camera}, false},
        {"two null entries", {kNullEntry, kNullEntry}, false},
    };
    auto factory = Peer::MakeEmpty();
    ICaptureFactoryRegistrator& registrator = Peer::Registrator(*factory);
    // "S" exists in both maps with different tags, so the result shows which map answered. The
    // other two names exist in one map each, so a fallback from one map to the other would turn an
    // expected failure into a success.
    registrator.RegisterAVCHDCaptureSessionCreator("S", SessionMaking("avchd-S"));
    registrator.RegisterCameraCaptureSessionCreator("S", SessionMaking("camera-S"));
    registrator.RegisterAVCHDCaptureSessionCreator("OnlyAvchd", SessionMaking("avchd-only"));
    registrator.RegisterCameraCaptureSessionCreator("OnlyCamera", SessionMaking("camera-only"));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<FakeSource>> fakes;
        std::vector<std::shared_ptr<const ICaptureSource>> sources;
        for (std::int32_t kind : c.kinds) {
            // The same object goes into both vectors: fakes keeps the concrete type so that the
            // query counter can be read, while sources holds it as the interface the factory
            // receives.
            fakes.push_back(kind == kNullEntry ? nullptr : std::make_shared<FakeSource>(kind));
            sources.push_back(fakes.back());
        }
        const CaptureSessionInitializer initializer = InitializerOf(sources);

        EXPECT_EQ(TagOf(factory->CreateCaptureSession(initializer, "S")), c.selectsAvchd ? "avchd-S" : "camera-S");
        // The other session map is never consulted.
        const std::string missing = c.selectsAvchd ? "OnlyCamera" : "OnlyAvchd";
        const std::string present = c.selectsAvchd ? "OnlyAvchd" : "OnlyCamera";
        EXPECT_EQ(TagOf(factory->CreateCaptureSession(initializer, present)),
                  c.selectsAvchd ? "avchd-only" : "camera-only");
        // This third call fails only at the name lookup, after the map has been chosen, so it
        // still asks a lone source for its kind.
        const CapturedFailure failure = CaptureFailure([&] { factory->CreateCaptureSession(initializer, missing); });
        ASSERT_TRUE(failure.raised) << failure.other;
        EXPECT_EQ(failure.description, kMissingSession + missing);

        // The kind is asked once per call, and only of a lone source.
        for (const auto& fake : fakes) {
            if (fake) {
                // Three calls were made with this initializer, so a lone source was asked 3 times.
                // In lists of two the length alone decides and the counter stays 0.
                EXPECT_EQ(fake->kindQueries, c.kinds.size() == 1 ? 3 : 0);
            }
        }
    }
}

TEST(SessionSelection, NullSourceListOrNullOnlySourceIsRefused) {
    struct Case {
        const char* name;
        CaptureSessionInitializer initializer;
    };
    // The first row has no list at all; the second has a list of one entry, which is null. Both
    // must be refused before the kind of a source is read.
    const Case cases[] = {
        {"null source list", CaptureSessionInitializer{}},
        {"the only source is null", InitializerOf({nullptr})},
    };
    auto factory = Peer::MakeEmpty();
    // The requested name does exist, so the failure cannot come from the name lookup.
    Peer::Registrator(*factory).RegisterCameraCaptureSessionCreator("S", SessionMaking("camera-S"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CapturedFailure failure = CaptureFailure([&] { factory->CreateCaptureSession(c.initializer, "S"); });
        ASSERT_TRUE(failure.raised) << failure.other;
        // The missing-name error is raised in the same function, so the word "null", which its
        // fixed text lacks, is what tells the two failures apart.
        EXPECT_NE(failure.description.find("null"), std::string::npos) << failure.description;
        EXPECT_NE(failure.description.find("S"), std::string::npos) << failure.description;
        EXPECT_EQ(failure.function, "CreateCaptureSession");
    }
}

// The creators store the addresses of their arguments, and the test compares these with the
// originals. Equal addresses prove that the very object was passed on; a copied handle with the
// same target would fail. Reference counts read inside the creators show whether an extra
// reference existed during the call.
TEST(Creation, CreatorsReceiveWhatTheCallerAndTheFactoryHold) {
    auto factory = Peer::MakeEmpty();
    ICaptureFactoryRegistrator& registrator = Peer::Registrator(*factory);
    // These addresses are only compared, never dereferenced.
    const void* seenListener = nullptr;
    const void* seenListenerTarget = nullptr;
    unsigned listenerCountSeen = 0;
    const void* seenInitializer = nullptr;
    const void* seenFactory = nullptr;
    unsigned factoryCountSeen = 0;
    MonitorCreator monitor = [&](const boost::intrusive_ptr<IDeviceListener>& listener) {
        seenListener = &listener;
        seenListenerTarget = listener.get();
        // The null check is needed because the first pass below runs with no listener registered.
        listenerCountSeen = listener ? listener->GetRefCount() : 0;
        return MakeMonitor("m");
    };
    registrator.RegisterAVCHDMonitorCreator("M", monitor);
    registrator.RegisterCameraMonitorCreator("M", monitor);
    registrator.RegisterCameraCaptureSessionCreator("S", [&](const CaptureSessionInitializer& initializer) {
        seenInitializer = &initializer;
        return boost::intrusive_ptr<ICaptureSession>(new TagSession("s"));
    });
    registrator.RegisterDeviceMonitorAggregatorCreator([&](const boost::intrusive_ptr<ICaptureFactory>& f) {
        seenFactory = &f;
        // Read while the creator runs, so a temporary reference taken just for the call would be
        // counted.
        factoryCountSeen = f->GetRefCount();
        return MakeMonitor("ma");
    });
    registrator.RegisterCameraCaptureSessionAggregatorCreator(
        [&](const CaptureSessionInitializer& initializer, const boost::intrusive_ptr<ICaptureFactory>& f) {
            seenInitializer = &initializer;
            seenFactory = &f;
            factoryCountSeen = f->GetRefCount();
            return boost::intrusive_ptr<ICaptureSession>(new TagSession("sa"));
        });

    // Monitor creators get the factory's own listener member: null, then the
    // registered one, then its replacement, its count untouched by the call.
    auto first = MakeListener();
    auto second = MakeListener();
    for (const boost::intrusive_ptr<FakeListener>& listener : {boost::intrusive_ptr<FakeListener>(), first, second}) {
        SCOPED_TRACE(listener ? "with a listener" : "without a listener");
        // The null pass registers nothing, so that it sees the listener member as a new factory
        // leaves it.
        if (listener) registrator.RegisterDeviceListener(listener);
        // Read after the registration, so the reference held by the factory is already included.
        const unsigned countBefore = listener ? listener->GetRefCount() : 0;
        for (const MonitorOperationCase& operation : kMonitorOperations) {
            SCOPED_TRACE(operation.name);
            // Cleared before each operation; otherwise the addresses left by the previous
            // operation would satisfy the checks even if this creator never ran.
            seenListener = seenListenerTarget = nullptr;
            ((*factory).*operation.create)("M");
            EXPECT_EQ(seenListener, &Peer::Listener(*factory));
            EXPECT_EQ(seenListenerTarget, listener.get());
            EXPECT_EQ(listenerCountSeen, countBefore);
        }
        if (listener) {
            EXPECT_EQ(listener->GetRefCount(), countBefore);
        }
    }

    // Session creators get the caller's initializer; aggregators the caller's
    // handle, with no reference of the factory's own added.
    const CaptureSessionInitializer initializer = InitializerOf({});
    // An empty source list selects the camera sessions, which is where "S" was registered.
    factory->CreateCaptureSession(initializer, "S");
    EXPECT_EQ(seenInitializer, &initializer);

    const boost::intrusive_ptr<ICaptureFactory> handle(factory);
    // Read once handle exists, so its reference is included; any higher number seen in a creator
    // would be a reference added by the factory.
    const unsigned handles = factory->GetRefCount();
    EXPECT_EQ(TagOf(factory->CreateDeviceMonitorAggregator(handle)), "ma");
    EXPECT_EQ(seenFactory, &handle);
    EXPECT_EQ(factoryCountSeen, handles);

    // The earlier session call already left this initializer's address here. Without the reset,
    // the check below could pass although the aggregator creator had stored nothing.
    seenInitializer = seenFactory = nullptr;
    EXPECT_EQ(TagOf(factory->CreateCaptureSessionAggregator(initializer, handle)), "sa");
    EXPECT_EQ(seenInitializer, &initializer);
    EXPECT_EQ(seenFactory, &handle);
    EXPECT_EQ(factoryCountSeen, handles);
    EXPECT_EQ(factory->GetRefCount(), handles);
}

// Every creating operation of a factory, each with a way to register its creator.
struct OperationCase {
    const char* name;
    // Installs a creator that throws, returns null or returns an object. The throw flag is tested
    // first, so it wins if both are set.
    std::function<void(ICaptureFactoryRegistrator&, bool returnsNull, bool throws)> registerCreator;
    // True when the call gave back a null handle. An exception from the creator is not caught
    // here, so the test can check its type.
    std::function<bool(const ICaptureFactory&)> createReturnsNull;
};

// A type of its own, so that expecting it cannot be satisfied by some other runtime_error raised
// along the way.
struct CreatorFault : std::runtime_error {
    CreatorFault() : std::runtime_error("creator fault") {}
};

std::vector<OperationCase> AllOperations() {
    // The flags are captured by value because the factory keeps the creator after this helper has
    // returned.
    auto monitor = [](bool null, bool throws) -> MonitorCreator {
        return [null, throws](const boost::intrusive_ptr<IDeviceListener>&) {
            if (throws) throw CreatorFault();
            return null ? nullptr : MakeMonitor("m");
        };
    };
    auto session = [](bool null, bool throws) -> SessionCreator {
        return [null, throws](const CaptureSessionInitializer&) {
            if (throws) throw CreatorFault();
            // The conditional yields an intrusive_ptr on both branches, so the null case is an
            // empty handle and not a raw null pointer.
            return null ? nullptr : boost::intrusive_ptr<ICaptureSession>(new TagSession("s"));
        };
    };
    const std::int32_t avchd = static_cast<std::int32_t>(DeviceKind::AVCHD);
    return {
        {"CreateAVCHDMonitor",
         [monitor](ICaptureFactoryRegistrator& r, bool n, bool t) {
             r.RegisterAVCHDMonitorCreator("X", monitor(n, t));
         },
         [](const ICaptureFactory& f) { return !f.CreateAVCHDMonitor("X"); }},
        {"CreateCameraMonitor",
         [monitor](ICaptureFactoryRegistrator& r, bool n, bool t) {
             r.RegisterCameraMonitorCreator("X", monitor(n, t));
         },
         [](const ICaptureFactory& f) { return !f.CreateCameraMonitor("X"); }},
        {"CreateCaptureSession (AVCHD)",
         [session](ICaptureFactoryRegistrator& r, bool n, bool t) {
             r.RegisterAVCHDCaptureSessionCreator("X", session(n, t));
         },
         [avchd](const ICaptureFactory& f) {
             // The single AVCHD source is what routes this call to the AVCHD map; the camera case
             // passes an empty list instead.
             return !f.CreateCaptureSession(InitializerOf({std::make_shared<FakeSource>(avchd)}), "X");
         }},
        {"CreateCaptureSession (camera)",
         [session](ICaptureFactoryRegistrator& r, bool n, bool t) {
             r.RegisterCameraCaptureSessionCreator("X", session(n, t));
         },
         [](const ICaptureFactory& f) { return !f.CreateCaptureSession(InitializerOf({}), "X"); }},
        {"CreateDeviceMonitorAggregator",
         [](ICaptureFactoryRegistrator& r, bool n, bool t) {
             // This creator never touches the factory handle, so the matching call can pass
             // nullptr.
             r.RegisterDeviceMonitorAggregatorCreator([n, t](const boost::intrusive_ptr<ICaptureFactory>&) {
                 if (t) throw CreatorFault();
                 return n ? nullptr : MakeMonitor("ma");
             });
         },
         [](const ICaptureFactory& f) { return !f.CreateDeviceMonitorAggregator(nullptr); }},
        {"CreateCaptureSessionAggregator",
         [](ICaptureFactoryRegistrator& r, bool n, bool t) {
             r.RegisterCameraCaptureSessionAggregatorCreator(
                 [n, t](const CaptureSessionInitializer&, const boost::intrusive_ptr<ICaptureFactory>&) {
                     if (t) throw CreatorFault();
                     return n ? nullptr : boost::intrusive_ptr<ICaptureSession>(new TagSession("sa"));
                 });
         },
         [](const ICaptureFactory& f) { return !f.CreateCaptureSessionAggregator(InitializerOf({}), nullptr); }},
    };
}

// For each operation the creator's outcome must reach the caller as it is: a null result is not
// turned into an error, and a foreign exception is not wrapped in a CaptureException.
TEST(Creation, ResultsAndCreatorExceptionsPassThroughUnchanged) {
    for (const OperationCase& operation : AllOperations()) {
        SCOPED_TRACE(operation.name);
        for (bool returnsNull : {false, true}) {
            auto factory = Peer::MakeEmpty();
            operation.registerCreator(Peer::Registrator(*factory), returnsNull, false);
            // Starts as the opposite of the expected value, so the comparison fails if the
            // assignment never happens.
            bool gotNull = !returnsNull;
            EXPECT_NO_THROW(gotNull = operation.createReturnsNull(*factory));
            EXPECT_EQ(gotNull, returnsNull);
        }
        auto factory = Peer::MakeEmpty();
        operation.registerCreator(Peer::Registrator(*factory), false, true);
        EXPECT_THROW(operation.createReturnsNull(*factory), CreatorFault);
    }
}

// Whether a name is registered decides the lookup, not whether its creator can be called. An empty
// std::function is therefore found and invoked, and the standard library's exception reaches the
// caller instead of the missing-name error.
TEST(Creation, EmptyCreatorUnderAFoundNameThrowsBadFunctionCall) {
    const std::int32_t avchd = static_cast<std::int32_t>(DeviceKind::AVCHD);
    auto factory = Peer::MakeEmpty();
    ICaptureFactoryRegistrator& registrator = Peer::Registrator(*factory);
    registrator.RegisterAVCHDMonitorCreator("E", MonitorCreator());
    registrator.RegisterCameraMonitorCreator("E", MonitorCreator());
    registrator.RegisterAVCHDCaptureSessionCreator("E", SessionCreator());
    registrator.RegisterCameraCaptureSessionCreator("E", SessionCreator());
    const CaptureSessionInitializer avchdInitializer = InitializerOf({std::make_shared<FakeSource>(avchd)});

    EXPECT_THROW(factory->CreateAVCHDMonitor("E"), std::bad_function_call);
    EXPECT_THROW(factory->CreateCameraMonitor("E"), std::bad_function_call);
    // "E" was the first registration in this map, so the default name leads to the same empty
    // creator.
    EXPECT_THROW(factory->CreateAVCHDMonitor(kDefault), std::bad_function_call);
    EXPECT_THROW(factory->CreateCaptureSession(avchdInitializer, "E"), std::bad_function_call);
    EXPECT_THROW(factory->CreateCaptureSession(InitializerOf({}), "E"), std::bad_function_call);
}

// Every call runs against an empty registry. Both monitor operations report CreateMonitorImpl as
// the raising function, while the session and aggregator operations raise in the public function
// itself.
TEST(Creation, RaiseSitesRecordDescriptionAndThrowLocation) {
    const std::int32_t avchd = static_cast<std::int32_t>(DeviceKind::AVCHD);
    struct Case {
        const char* name;
        std::function<void(const ICaptureFactory&)> call;
        std::string description;  // exact
        std::string function;
    };
    const Case cases[] = {
        {"missing AVCHD monitor", [](const ICaptureFactory& f) { f.CreateAVCHDMonitor("NoSuch"); },
         kMissingMonitor + "NoSuch", "CreateMonitorImpl"},
        {"missing camera monitor", [](const ICaptureFactory& f) { f.CreateCameraMonitor("No \"Such\""); },
         kMissingMonitor + "No \"Such\"", "CreateMonitorImpl"},
        {"missing camera session", [](const ICaptureFactory& f) { f.CreateCaptureSession(InitializerOf({}), "S1"); },
         kMissingSession + "S1", "CreateCaptureSession"},
        {"missing AVCHD session",
         [avchd](const ICaptureFactory& f) {
             f.CreateCaptureSession(InitializerOf({std::make_shared<FakeSource>(avchd)}), "S2");
         },
         kMissingSession + "S2", "CreateCaptureSession"},
        {"no monitor aggregator", [](const ICaptureFactory& f) { f.CreateDeviceMonitorAggregator(nullptr); },
         "Device monitor aggregator creator not registered", "CreateDeviceMonitorAggregator"},
        {"no session aggregator",
         [](const ICaptureFactory& f) { f.CreateCaptureSessionAggregator(InitializerOf({}), nullptr); },
         "Capture session aggregator creator not registered", "CreateCaptureSessionAggregator"},
    };
    // One factory can serve all the rows because none of them registers anything, so each call
    // still finds an empty registry.
    auto factory = Peer::MakeEmpty();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CapturedFailure failure = CaptureFailure([&] { c.call(*factory); });
        ASSERT_TRUE(failure.raised) << failure.other;
        EXPECT_TRUE(failure.hasDescription);
        EXPECT_EQ(failure.description, c.description);
        EXPECT_EQ(failure.function, c.function);
        // Only the end of the path is compared, since the leading directories depend on where and
        // how the source was built.
        EXPECT_TRUE(EndsWith(failure.file, "CaptureFactory/CaptureFactory.cpp")) << failure.file;
        EXPECT_GT(failure.line, 0u);
#if defined(__clang__)
        EXPECT_GT(failure.column, 0u);
#else
        EXPECT_EQ(failure.column, 0u);  // g++ records no column
#endif
        // Only the presence of a call stack is checked, as its text varies between builds and
        // platforms.
        EXPECT_TRUE(failure.hasCallStack);
    }
}

TEST(Creation, CameraNameListIsTheLiveMember) {
    auto factory = Peer::MakeEmpty();
    // The reference is taken before any registration. It stays valid while the vector grows,
    // because growth moves the elements and not the vector object.
    const std::vector<std::string>& names = factory->GetCameraMonitorImplementationList();
    EXPECT_EQ(&names, &Peer::CameraNames(*factory));
    Peer::Registrator(*factory).RegisterCameraMonitorCreator("B", MonitorMaking("b"));
    Peer::Registrator(*factory).RegisterCameraMonitorCreator("A", MonitorMaking("a"));
    // Registering a name again adds another list entry, so three calls give three names although
    // only two differ.
    Peer::Registrator(*factory).RegisterCameraMonitorCreator("B", MonitorMaking("b2"));
    EXPECT_EQ(names, (std::vector<std::string>{"B", "A", "B"}));  // call order, not sorted
}

// Factories made by Create with a plug-in directory that holds no plug-in.
class CreatedFactory : public ::testing::Test {
protected:
    // The plug-in directory has to be set before Create runs, so that the factory is built against
    // the empty directory.
    void SetUp() override {
        // A new, empty directory of this test's own, on any platform.
        std::random_device random;
        // create_directory returns false when the path already exists, in which case another
        // random name is tried. Other errors throw, so the loop does not spin on them.
        do {
            directory = std::filesystem::temp_directory_path() / ("grabix-unit-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(directory));
        Vornet::Core::PluginLoader::Instance().SetPluginDirectory(directory.string());
        handle = CaptureFactory::Create();
        ASSERT_TRUE(handle);
        // The interface hides the registry, so the concrete type is recovered for the Peer
        // accessors. The cast takes no reference.
        factory = dynamic_cast<CaptureFactory*>(handle.get());
        ASSERT_NE(factory, nullptr);
    }
    void TearDown() override {
        // The loader is a shared instance that outlives the test, so it is pointed away from the
        // directory before the directory is deleted.
        Vornet::Core::PluginLoader::Instance().SetPluginDirectory("");
        std::error_code ignored;
        // The overload with an error code keeps a failed cleanup from throwing out of TearDown.
        std::filesystem::remove_all(directory, ignored);
    }

    std::filesystem::path directory;
    boost::intrusive_ptr<ICaptureFactory> handle;
    // Borrowed from handle and valid only as long as handle keeps the factory alive.
    CaptureFactory* factory = nullptr;
};

TEST_F(CreatedFactory, HoldsOnlyTheFallbacks) {
    EXPECT_EQ(handle->GetRefCount(), 1u);
    // The list has one entry while the maps below have two keys: the default key comes with the
    // first registration and is not listed as a name.
    EXPECT_EQ(handle->GetCameraMonitorImplementationList(), std::vector<std::string>{"Stub"});
    const RegistryView view = ViewOf(*factory);
    const std::map<std::string, std::string> stub{{kDefault, "Stub"}, {"Stub", "Stub"}};
    EXPECT_EQ(view.cameraMonitors, stub);
    EXPECT_EQ(view.avchdMonitors, stub);
    EXPECT_TRUE(view.avchdSessions.empty());
    EXPECT_TRUE(view.cameraSessions.empty());
    EXPECT_EQ(view.monitorAggregator, "Stub");
    // The view's marker for an empty creator. Unlike the monitor aggregator, this one has no
    // fallback, so the call below fails.
    EXPECT_EQ(view.sessionAggregator, "<none>");
    EXPECT_EQ(view.listener, nullptr);
    EXPECT_EQ(CaptureFailure([&] { handle->CreateCaptureSessionAggregator(InitializerOf({}), handle); }).description,
              "Capture session aggregator creator not registered");
}

TEST_F(CreatedFactory, EveryFallbackMakesANewEmptyStubMonitor) {
    struct Case {
        const char* name;
        std::function<boost::intrusive_ptr<IDeviceMonitor>()> make;
    };
    const Case cases[] = {
        {"camera Stub", [&] { return handle->CreateCameraMonitor("Stub"); }},
        {"camera DEFAULT", [&] { return handle->CreateCameraMonitor(kDefault); }},
        {"AVCHD Stub", [&] { return handle->CreateAVCHDMonitor("Stub"); }},
        {"AVCHD DEFAULT", [&] { return handle->CreateAVCHDMonitor(kDefault); }},
        {"default aggregator", [&] { return handle->CreateDeviceMonitorAggregator(handle); }},
    };
    // Both monitors of a row are alive at the same time, so different addresses prove that they
    // are separate objects and not a reused allocation.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto monitor = c.make();
        auto another = c.make();
        ASSERT_TRUE(monitor);
        ASSERT_TRUE(another);
        EXPECT_NE(monitor.get(), another.get());
        // A count of one means the only reference is the caller's; the factory keeps none to what
        // it makes.
        EXPECT_EQ(monitor->GetRefCount(), 1u);
        EXPECT_EQ(another->GetRefCount(), 1u);
        EXPECT_EQ(monitor->GetImplementationName(), "Stub");
        EXPECT_TRUE(monitor->GetDeviceList(true).empty());
        EXPECT_TRUE(monitor->GetDeviceList(false).empty());
        EXPECT_EQ(handle->GetRefCount(), 1u);  // the aggregator kept no reference
        // detach gives up the pointer without releasing it, so this Release drops the last
        // reference and must return 0. Without detach, the handle's destructor would release the
        // object a second time.
        EXPECT_EQ(another.detach()->Release(), 0u);
    }
}

TEST_F(CreatedFactory, StubMonitorIgnoresTheListenerAndNeverCallsObservers) {
    auto listener = MakeListener();
    Peer::Registrator(*factory).RegisterDeviceListener(listener);
    // One reference is the local handle and the other is the factory's.
    ASSERT_EQ(listener->GetRefCount(), 2u);

    // The observer is a local object declared outside the inner block, so it outlives the monitor
    // that holds a raw pointer to it.
    struct SilentObserver : IDeviceMonitorObserver {
        int calls = 0;
        void OnDeviceArrived(IDeviceMonitor&, const DeviceInfo&) override { ++calls; }
        void OnDeviceRemoved(IDeviceMonitor&, const DeviceInfo&) override { ++calls; }
    } observer;
    {
        // The inner block ends the monitor's life before the final checks, so they also cover what
        // its destruction does.
        auto monitor = handle->CreateCameraMonitor("Stub");
        // Still two: making the stub monitor took no reference to the registered listener.
        EXPECT_EQ(listener->GetRefCount(), 2u);
        monitor->Subscribe(&observer);
        monitor->GetDeviceList(true);
        EXPECT_TRUE(monitor->IsSubscribed(&observer));
        EXPECT_EQ(monitor->GetSubscribers(), std::vector<IDeviceMonitorObserver*>{&observer});
    }
    // Destroyed with the observer still subscribed: not called, not deleted.
    EXPECT_EQ(observer.calls, 0);
    // Unchanged after the monitor is gone, so it neither kept nor wrongly released a listener
    // reference.
    EXPECT_EQ(listener->GetRefCount(), 2u);
}

}  // namespace
}  // namespace UnitTests
