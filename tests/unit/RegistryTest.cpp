// Tests of the factory registry: registration rules, the factory's reference
// count and destruction, copying, and the embedded counter.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestDoubles.h"

namespace GrabixTest {
namespace {

using Names = std::vector<std::string>;
using Entries = std::map<std::string, std::string>;
// The key under which a named map also stores its first creator, so the expected maps below pair
// {kDefault, "a"} with {"A", "a"}.
const std::string kDefault = Vornet::Proc::ImplNames::DEFAULT;

void ExpectSameRegistry(const RegistryView& actual, const RegistryView& expected) {
    EXPECT_EQ(actual.avchdMonitors, expected.avchdMonitors);
    EXPECT_EQ(actual.cameraMonitors, expected.cameraMonitors);
    EXPECT_EQ(actual.avchdSessions, expected.avchdSessions);
    EXPECT_EQ(actual.cameraSessions, expected.cameraSessions);
    EXPECT_EQ(actual.cameraNames, expected.cameraNames);
    EXPECT_EQ(actual.monitorAggregator, expected.monitorAggregator);
    EXPECT_EQ(actual.sessionAggregator, expected.sessionAggregator);
    EXPECT_EQ(actual.listener, expected.listener);
}

// One of the four named creator maps, reached through the registration
// interface and read back through the registry view.
struct NamedMap {
    // Shown by SCOPED_TRACE, so a failure inside the shared loops tells which map it came from.
    const char* name;
    // A plain function pointer, so the table's lambdas may capture nothing; name and tag come in
    // as arguments and the creator is built inside the call.
    void (*registerTagged)(ICaptureFactoryRegistrator&, const std::string& name, const std::string& tag);
    // Selects the RegistryView field that mirrors this map, used as view.*map.entries for both the
    // expected and the actual view.
    Entries RegistryView::*entries;
    // True where a registration must also append its name to the camera name list.
    bool keepsCameraNames;
};

// Only the camera monitor row expects names to be listed; camera sessions are stored by name too
// but must leave that list alone.
const NamedMap kNamedMaps[] = {
    {"AVCHD monitors",
     [](ICaptureFactoryRegistrator& r, const std::string& n, const std::string& t) {
         r.RegisterAVCHDMonitorCreator(n, MonitorMaking(t));
     },
     &RegistryView::avchdMonitors, false},
    {"camera monitors",
     [](ICaptureFactoryRegistrator& r, const std::string& n, const std::string& t) {
         r.RegisterCameraMonitorCreator(n, MonitorMaking(t));
     },
     &RegistryView::cameraMonitors, true},
    {"AVCHD sessions",
     [](ICaptureFactoryRegistrator& r, const std::string& n, const std::string& t) {
         r.RegisterAVCHDCaptureSessionCreator(n, SessionMaking(t));
     },
     &RegistryView::avchdSessions, false},
    {"camera sessions",
     [](ICaptureFactoryRegistrator& r, const std::string& n, const std::string& t) {
         r.RegisterCameraCaptureSessionCreator(n, SessionMaking(t));
     },
     &RegistryView::cameraSessions, false},
};

// Runs the same cumulative script against each of the four maps, with a new factory for each so
// that nothing carries over between maps.
TEST(Registration, FirstCreatorAlsoBecomesDefaultAndFirstRegistrationWins) {
    for (const NamedMap& map : kNamedMaps) {
        SCOPED_TRACE(map.name);
        auto factory = Peer::MakeEmpty();
        ICaptureFactoryRegistrator& registrator = Peer::Registrator(*factory);

        // Each step: the registration, then the expected map and name list.
        struct Step {
            std::string name, tag;
            Entries entries;
            Names names;
        };
        // Each row gives the whole state after its step, not the change, and the steps share one
        // factory, so their order matters. Registering "A" again with tag "c" leaves the map at
        // "a" yet adds a third name, "A", to the list. Registering kDefault with "d" is ignored by
        // the map in the same way, because the first step already filled that entry.
        const Step steps[] = {
            {"A", "a", {{kDefault, "a"}, {"A", "a"}}, {"A"}},
            {"B", "b", {{kDefault, "a"}, {"A", "a"}, {"B", "b"}}, {"A", "B"}},
            {"A", "c", {{kDefault, "a"}, {"A", "a"}, {"B", "b"}}, {"A", "B", "A"}},
            {kDefault, "d", {{kDefault, "a"}, {"A", "a"}, {"B", "b"}}, {"A", "B", "A", kDefault}},
            {"", "e", {{kDefault, "a"}, {"A", "a"}, {"B", "b"}, {"", "e"}}, {"A", "B", "A", kDefault, ""}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE("after registering '" + step.name + "' making " + step.tag);
            map.registerTagged(registrator, step.name, step.tag);
            // Starts from a blank view and fills in only the map under test, so an entry that
            // lands in one of the other three maps fails the comparison.
            RegistryView expected;
            expected.*map.entries = step.entries;
            if (map.keepsCameraNames) expected.cameraNames = step.names;
            expected.monitorAggregator = expected.sessionAggregator = "<none>";
            ExpectSameRegistry(ViewOf(*factory), expected);
        }
    }
}

// Here the given name and the default key coincide: the creator must end up in one entry, and the
// name must be listed once rather than twice.
TEST(Registration, FirstRegistrationUnderDefaultLeavesOneEntry) {
    for (const NamedMap& map : kNamedMaps) {
        SCOPED_TRACE(map.name);
        auto factory = Peer::MakeEmpty();
        map.registerTagged(Peer::Registrator(*factory), kDefault, "a");
        const RegistryView view = ViewOf(*factory);
        EXPECT_EQ(view.*map.entries, (Entries{{kDefault, "a"}}));
        EXPECT_EQ(view.cameraNames, map.keepsCameraNames ? Names{kDefault} : Names{});
    }
}

// Uses creators whose result depends on how often they were called. If two entries shared one
// creator, a call through one would advance the number seen through the other.
TEST(Registration, EveryEntryHoldsItsOwnCopyOfTheCreator) {
    // A creator with state: each copy counts its own calls.
    auto counting = [](const std::string& prefix) {
        // The init-capture makes the count part of the lambda, so a copy starts from the count at
        // the time of copying and then goes its own way.
        return [prefix, calls = 0]() mutable { return prefix + std::to_string(++calls); };
    };
    auto factory = Peer::MakeEmpty();
    ICaptureFactoryRegistrator& registrator = Peer::Registrator(*factory);

    auto monitorCalls = counting("m");
    // Needs mutable because each call advances the captured counter; the capture is by value, so
    // monitorCalls itself stays at zero.
    MonitorCreator monitorCreator = [monitorCalls](const boost::intrusive_ptr<IDeviceListener>&) mutable {
        return MakeMonitor(monitorCalls());
    };
    registrator.RegisterCameraMonitorCreator("A", monitorCreator);
    auto sessionCalls = counting("s");
    SessionCreator sessionCreator = [sessionCalls](const CaptureSessionInitializer&) mutable {
        return boost::intrusive_ptr<ICaptureSession>(new TagSession(sessionCalls()));
    };
    registrator.RegisterAVCHDCaptureSessionCreator("A", sessionCreator);

    const auto& monitors = Peer::CameraMonitors(*factory);
    // The two calls through the default entry give m1 and m2. The entry "A" then still gives m1,
    // where a shared counter would give m3, and the caller's own creator also starts at m1.
    EXPECT_EQ(TagOf(monitors.at(kDefault)(nullptr)), "m1");
    EXPECT_EQ(TagOf(monitors.at(kDefault)(nullptr)), "m2");
    EXPECT_EQ(TagOf(monitors.at("A")(nullptr)), "m1");
    EXPECT_EQ(TagOf(monitorCreator(nullptr)), "m1");

    const auto& sessions = Peer::AvchdSessions(*factory);
    // The order is turned round for sessions: the named entry is called first, so independence is
    // shown from both sides.
    EXPECT_EQ(TagOf(sessions.at("A")(CaptureSessionInitializer{})), "s1");
    EXPECT_EQ(TagOf(sessions.at("A")(CaptureSessionInitializer{})), "s2");
    EXPECT_EQ(TagOf(sessions.at(kDefault)(CaptureSessionInitializer{})), "s1");
    EXPECT_EQ(TagOf(sessionCreator(CaptureSessionInitializer{})), "s1");
}

// Aggregators have one slot each and no name, so the rule is the opposite of the maps': a later
// registration replaces the earlier one, and an empty creator leaves the slot empty.
TEST(Registration, AggregatorCreatorsKeepTheLastRegistrationAndEmptyClears) {
    struct Aggregator {
        const char* name;
        void (*registerTagged)(ICaptureFactoryRegistrator&, const std::string& tag);
        void (*registerEmpty)(ICaptureFactoryRegistrator&);
        std::string RegistryView::*made;
    };
    const Aggregator aggregators[] = {
        {"monitor aggregator",
         [](ICaptureFactoryRegistrator& r, const std::string& t) {
             r.RegisterDeviceMonitorAggregatorCreator(MonitorAggregatorMaking(t));
         },
         [](ICaptureFactoryRegistrator& r) { r.RegisterDeviceMonitorAggregatorCreator({}); },
         &RegistryView::monitorAggregator},
        {"session aggregator",
         [](ICaptureFactoryRegistrator& r, const std::string& t) {
             r.RegisterCameraCaptureSessionAggregatorCreator(SessionAggregatorMaking(t));
         },
         [](ICaptureFactoryRegistrator& r) { r.RegisterCameraCaptureSessionAggregatorCreator({}); },
         &RegistryView::sessionAggregator},
    };
    for (const Aggregator& aggregator : aggregators) {
        SCOPED_TRACE(aggregator.name);
        auto factory = Peer::MakeEmpty();
        ICaptureFactoryRegistrator& registrator = Peer::Registrator(*factory);
        aggregator.registerTagged(registrator, "first");
        aggregator.registerTagged(registrator, "second");
        // "second" shows that the replacement took effect; under the maps' rule that the first
        // wins it would be "first".
        EXPECT_EQ(ViewOf(*factory).*aggregator.made, "second");
        aggregator.registerEmpty(registrator);
        EXPECT_EQ(ViewOf(*factory).*aggregator.made, "<none>");
        // The named maps and the other aggregator are untouched.
        RegistryView expected;
        expected.monitorAggregator = expected.sessionAggregator = "<none>";
        ExpectSameRegistry(ViewOf(*factory), expected);
    }
}

// Counts are exact because the test holds one handle to each listener: 1 means only the test holds
// it, 2 means the factory does as well.
TEST(Registration, ListenerHoldsOneReferenceAndReplacingReleasesTheOld) {
    auto factory = Peer::MakeEmpty();
    ICaptureFactoryRegistrator& registrator = Peer::Registrator(*factory);
    auto first = MakeListener();
    auto second = MakeListener();

    registrator.RegisterDeviceListener(first);
    EXPECT_EQ(first->GetRefCount(), 2u);
    EXPECT_EQ(Peer::Listener(*factory).get(), first.get());

    // Registering the listener already held neither drops nor adds a reference.
    registrator.RegisterDeviceListener(Peer::Listener(*factory));
    // The argument above is the factory's own handle, so source and destination may be the same
    // object. Releasing the old reference before taking the new one would be dangerous if the
    // factory held the last one; the count must come out at 2 again.
    EXPECT_EQ(first->GetRefCount(), 2u);
    registrator.RegisterDeviceListener(first);
    EXPECT_EQ(first->GetRefCount(), 2u);

    // Replacement moves the factory's reference: first drops from 2 to 1 and second rises from 1
    // to 2.
    registrator.RegisterDeviceListener(second);
    EXPECT_EQ(first->GetRefCount(), 1u);
    EXPECT_EQ(second->GetRefCount(), 2u);

    // A null listener is a valid registration; it gives up the held reference and leaves the
    // factory without a listener.
    registrator.RegisterDeviceListener(nullptr);
    EXPECT_EQ(second->GetRefCount(), 1u);
    EXPECT_EQ(Peer::Listener(*factory), nullptr);
}

TEST(Registration, HostHandleCannotReachTheRegistrationInterface) {
    auto factory = Peer::MakeEmpty();
    ICaptureFactory* host = factory.get();
    // dynamic_cast looks at the real object, so null means more than a missing conversion from
    // ICaptureFactory: the object does not offer the registration interface as a public base. The
    // tests get at it through Peer::Registrator.
    EXPECT_EQ(dynamic_cast<ICaptureFactoryRegistrator*>(host), nullptr);
}

TEST(FactoryObject, NewFactoryIsEmptyWithNoReference) {
    CaptureFactory* raw = Peer::NewRaw();
    // The count starts at 0, not 1, so the first handle must add its own reference. Adopting a new
    // object without adding one would leave the count one short.
    EXPECT_EQ(raw->GetRefCount(), 0u);
    boost::intrusive_ptr<CaptureFactory> factory(raw);
    EXPECT_EQ(factory->GetRefCount(), 1u);
    RegistryView expected;
    expected.monitorAggregator = expected.sessionAggregator = "<none>";
    ExpectSameRegistry(ViewOf(*factory), expected);
    EXPECT_TRUE(factory->GetCameraMonitorImplementationList().empty());
}

TEST(FactoryObject, CountsReferencesAndDestroysItselfOnceOnTheLastRelease) {
    auto listener = MakeListener();
    // The creator captures this token, so its use count tells how many copies of the creator are
    // alive.
    auto token = std::make_shared<int>(0);
    CaptureFactory* raw = Peer::NewRaw();
    Peer::Registrator(*raw).RegisterDeviceListener(listener);
    Peer::Registrator(*raw).RegisterCameraMonitorCreator(
        "A", [token](const boost::intrusive_ptr<IDeviceListener>&) { return MakeMonitor("a"); });
    ASSERT_EQ(token.use_count(), 3);  // ours, the DEFAULT entry's and the named entry's

    // AddRef and Release return the count after the change: 1, 2, then 1 again. The one reference
    // left over is what the first handle below takes on.
    EXPECT_EQ(raw->AddRef(), 1u);
    EXPECT_EQ(raw->AddRef(), 2u);
    EXPECT_EQ(raw->GetRefCount(), 2u);
    EXPECT_EQ(raw->Release(), 1u);
    EXPECT_EQ(raw->GetRefCount(), 1u);

    // Two handles: dropping one leaves the factory usable.
    boost::intrusive_ptr<ICaptureFactory> first(raw, false);
    // The `false` given to the first handle skips its AddRef, so it adopted the outstanding
    // reference. Copying it therefore gives 2; had it added its own, the count would now be 3.
    boost::intrusive_ptr<ICaptureFactory> second = first;
    EXPECT_EQ(raw->GetRefCount(), 2u);
    first.reset();
    EXPECT_EQ(second->GetRefCount(), 1u);
    EXPECT_EQ(TagOf(second->CreateCameraMonitor("A")), "a");
    EXPECT_EQ(listener->GetRefCount(), 2u);

    // The last release destroys it, once: its creators and its listener
    // reference go, and ours stay.
    EXPECT_EQ(second.detach()->Release(), 0u);
    // Falling from 3 to 1 shows that both stored copies of the creator were destroyed with the
    // factory. The raw pointer dangles from here on, so only the token and the listener may be
    // checked.
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(listener->GetRefCount(), 1u);
}

// A factory with an entry in every map, both aggregators, a listener and the
// given camera names; `tag` prefixes every tag so that two factories differ.
void Fill(CaptureFactory& factory, const std::string& tag, const boost::intrusive_ptr<IDeviceListener>& listener) {
    // Each first registration also creates the default entry, so every map ends up with two
    // entries holding the same tag.
    ICaptureFactoryRegistrator& r = Peer::Registrator(factory);
    r.RegisterAVCHDMonitorCreator(tag + "-avchd", MonitorMaking(tag + "-am"));
    r.RegisterCameraMonitorCreator(tag + "-cam", MonitorMaking(tag + "-cm"));
    // The repeated name does not change the map but is listed again, which gives the name list a
    // duplicate that a copy has to preserve.
    r.RegisterCameraMonitorCreator(tag + "-cam", MonitorMaking(tag + "-ignored"));
    r.RegisterAVCHDCaptureSessionCreator(tag + "-avchd", SessionMaking(tag + "-as"));
    r.RegisterCameraCaptureSessionCreator(tag + "-cam", SessionMaking(tag + "-cs"));
    r.RegisterDeviceMonitorAggregatorCreator(MonitorAggregatorMaking(tag + "-ma"));
    r.RegisterCameraCaptureSessionAggregatorCreator(SessionAggregatorMaking(tag + "-sa"));
    r.RegisterDeviceListener(listener);
}

TEST(FactoryCopy, CopyConstructionOwnsItsCopiesAndSharesTheListener) {
    auto listener = MakeListener();
    auto source = Peer::MakeEmpty();
    Fill(*source, "src", listener);
    // The view holds text and one raw address, no creators, so later changes to the factory cannot
    // alter this snapshot.
    const RegistryView before = ViewOf(*source);
    ASSERT_EQ(listener->GetRefCount(), 2u);
    ASSERT_EQ(before.cameraNames, (Names{"src-cam", "src-cam"}));

    {
        auto copy = Peer::MakeCopy(*source);
        EXPECT_EQ(copy->GetRefCount(), 1u);  // a fresh count under our one handle
        EXPECT_EQ(source->GetRefCount(), 1u);
        // Three holders now: the test, the source and the copy.
        EXPECT_EQ(listener->GetRefCount(), 3u);
        ExpectSameRegistry(ViewOf(*copy), before);

        // Registering into the copy leaves the source as it was.
        ICaptureFactoryRegistrator& r = Peer::Registrator(*copy);
        // Changes the copy in four different places (a map with its name list, another map, an
        // aggregator and the listener), so storage shared with the source would show up in the
        // comparison below.
        r.RegisterCameraMonitorCreator("extra", MonitorMaking("x"));
        r.RegisterAVCHDCaptureSessionCreator("extra", SessionMaking("x"));
        r.RegisterDeviceMonitorAggregatorCreator({});
        r.RegisterDeviceListener(nullptr);
        ExpectSameRegistry(ViewOf(*source), before);
        // Only the copy's reference was released, which takes the count from 3 back to 2.
        EXPECT_EQ(listener->GetRefCount(), 2u);
        EXPECT_EQ(Peer::CameraNames(*copy), (Names{"src-cam", "src-cam", "extra"}));
    }
    // Destroying the copy leaves the source and the listener as they were.
    ExpectSameRegistry(ViewOf(*source), before);
    EXPECT_EQ(listener->GetRefCount(), 2u);
}

TEST(FactoryCopy, CopyAssignmentReplacesEverythingTheTargetHeld) {
    auto sourceListener = MakeListener();
    auto targetListener = MakeListener();
    auto source = Peer::MakeEmpty();
    auto target = Peer::MakeEmpty();
    Fill(*source, "src", sourceListener);
    Fill(*target, "dst", targetListener);
    // An entry that the source lacks: an assignment that merged the maps instead of replacing them
    // would leave it behind.
    Peer::Registrator(*target).RegisterCameraMonitorCreator("only-in-target", MonitorMaking("t"));
    // Brings the target's count to 2 while the source's is 1, so a count copied by the assignment
    // would be noticed.
    boost::intrusive_ptr<CaptureFactory> secondTargetHandle = target;
    const RegistryView sourceBefore = ViewOf(*source);

    *target = *source;

    ExpectSameRegistry(ViewOf(*target), sourceBefore);
    ExpectSameRegistry(ViewOf(*source), sourceBefore);
    // The target let go of its former listener, leaving the test's handle, and took a reference to
    // the source's, which now has three holders.
    EXPECT_EQ(targetListener->GetRefCount(), 1u);
    EXPECT_EQ(sourceListener->GetRefCount(), 3u);
    // Counts stay with their objects.
    EXPECT_EQ(target->GetRefCount(), 2u);
    EXPECT_EQ(source->GetRefCount(), 1u);
    // The target owns copies: changing it leaves the source alone.
    Peer::Registrator(*target).RegisterCameraMonitorCreator("later", MonitorMaking("l"));
    ExpectSameRegistry(ViewOf(*source), sourceBefore);
}

TEST(FactoryCopy, SelfAssignmentChangesNothing) {
    auto listener = MakeListener();
    auto factory = Peer::MakeEmpty();
    Fill(*factory, "self", listener);
    const RegistryView before = ViewOf(*factory);
    const CaptureFactory& alias = *factory;

    *factory = alias;

    // Clearing the target before reading the source would empty both here, since they are one
    // object.
    ExpectSameRegistry(ViewOf(*factory), before);
    EXPECT_EQ(listener->GetRefCount(), 2u);
    EXPECT_EQ(factory->GetRefCount(), 1u);
}

// The count belongs to the object's own holders. A copy therefore starts at 0, and an assignment
// leaves the target's count as it was.
TEST(RefCountImpl, CountsAndNeverCopiesTheCount) {
    Vornet::RefCountImpl counter;
    EXPECT_EQ(counter.GetRefCountImpl(), 0u);
    EXPECT_EQ(counter.AddRefImpl(), 1u);
    EXPECT_EQ(counter.AddRefImpl(), 2u);
    EXPECT_EQ(counter.AddRefImpl(), 3u);
    EXPECT_EQ(counter.ReleaseImpl(), 2u);
    EXPECT_EQ(counter.GetRefCountImpl(), 2u);

    const Vornet::RefCountImpl copy(counter);
    EXPECT_EQ(copy.GetRefCountImpl(), 0u);
    EXPECT_EQ(counter.GetRefCountImpl(), 2u);

    Vornet::RefCountImpl target;
    target.AddRefImpl();
    // The target has 1 and the counter 2, so the values tell the outcomes apart: 1 is kept, 2
    // would mean that the count was copied.
    target = counter;
    EXPECT_EQ(target.GetRefCountImpl(), 1u);
    EXPECT_EQ(counter.GetRefCountImpl(), 2u);
    Vornet::RefCountImpl& self = target;
    target = self;
    EXPECT_EQ(target.GetRefCountImpl(), 1u);
}

}  // namespace
}  // namespace GrabixTest
