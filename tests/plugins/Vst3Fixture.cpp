// A VST3 module holding one or more audio effect classes (one stereo input bus, one stereo
// output bus), written straight against the SDK's interface headers: the SDK's implementation
// classes would bring far more code than a scan ever calls. What GetPluginFactory does before it
// hands out the factory is chosen by ZQ_FIXTURE_BEHAVIOUR (see FixtureBehaviour.h).

#include "FixtureBehaviour.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <atomic>
#include <string>

#ifndef ZQ_FIXTURE_CLASS_IDS
    #error "A VST3 fixture needs ZQ_FIXTURE_CLASS_IDS"
#endif

using namespace Steinberg;

namespace
{
// 32 hex digits per class, separated by spaces; CMake writes the same ids into moduleinfo.json.
constexpr char classIds[] = ZQ_FIXTURE_CLASS_IDS;
constexpr int classIdLength = 32;
static_assert (sizeof (classIds) % (classIdLength + 1) == 0, "ZQ_FIXTURE_CLASS_IDS must hold ids of 32 hex digits");
constexpr int numClasses = (int) (sizeof (classIds) / (classIdLength + 1));

constexpr int channelsPerBus = 2;

int hexValue (char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';

    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;

    return digit - 'A' + 10;
}

void getClassId (int index, TUID classId)
{
    const auto* text = classIds + index * (classIdLength + 1);

    for (int i = 0; i < 16; ++i)
        classId[i] = (char) (hexValue (text[2 * i]) * 16 + hexValue (text[2 * i + 1]));
}

int findClass (FIDString classId)
{
    for (int i = 0; i < numClasses; ++i)
    {
        TUID candidate;
        getClassId (i, candidate);

        if (FUnknownPrivate::iidEqual (candidate, classId))
            return i;
    }

    return -1;
}

// The only class of a module carries the module's name; several are told apart by a letter. The
// cutName fixture's name is 40 Cyrillic letters cut, as real plugins cut their long names, to the
// 63 bytes and the zero that PClassInfo::name holds: in the middle of the 32nd letter.
std::string getClassName (int index)
{
    if (ZQ_FIXTURE_IS (cutName))
    {
        std::string name;

        for (int i = 0; i < 40; ++i)
            name += "\xd0\x96";

        return name.substr (0, 63);
    }

    if (numClasses == 1)
        return zq::fixture::name;

    return std::string (zq::fixture::name) + " " + char ('A' + index);
}

void copyString (Vst::String128 destination, const char* text)
{
    int i = 0;

    for (; text[i] != 0 && i < 127; ++i)
        destination[i] = (Vst::TChar) text[i];

    destination[i] = 0;
}

class Component final : public Vst::IComponent
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown_iid)
            || FUnknownPrivate::iidEqual (iid, IPluginBase_iid)
            || FUnknownPrivate::iidEqual (iid, Vst::IComponent_iid))
        {
            addRef();
            *object = static_cast<Vst::IComponent*> (this);
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return ++refCount; }

    uint32 PLUGIN_API release() override
    {
        const auto remaining = --refCount;

        // COM lifetime: whoever drops the last reference ends the object, host or plugin.
        if (remaining == 0)
            delete this;

        return remaining;
    }

    tresult PLUGIN_API initialize (FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }

    // There is no edit controller: the effect has no parameters.
    tresult PLUGIN_API getControllerClassId (TUID) override { return kResultFalse; }

    tresult PLUGIN_API setIoMode (Vst::IoMode) override { return kNotImplemented; }

    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection) override
    {
        return type == Vst::kAudio ? 1 : 0;
    }

    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection direction, int32 index, Vst::BusInfo& bus) override
    {
        if (type != Vst::kAudio || index != 0)
            return kInvalidArgument;

        bus = {};
        bus.mediaType = type;
        bus.direction = direction;
        bus.channelCount = channelsPerBus;
        copyString (bus.name, direction == Vst::kInput ? "Input" : "Output");
        bus.busType = Vst::kMain;
        bus.flags = Vst::BusInfo::kDefaultActive;
        return kResultOk;
    }

    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kNotImplemented; }

    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection, int32 index, TBool) override
    {
        return type == Vst::kAudio && index == 0 ? kResultOk : kInvalidArgument;
    }

    tresult PLUGIN_API setActive (TBool) override { return kResultOk; }

    // Stateless: there is nothing to store or restore.
    tresult PLUGIN_API setState (IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState (IBStream*) override { return kResultOk; }

private:
    std::atomic<uint32> refCount { 1 };
};

class Factory final : public IPluginFactory2
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown_iid)
            || FUnknownPrivate::iidEqual (iid, IPluginFactory_iid)
            || FUnknownPrivate::iidEqual (iid, IPluginFactory2_iid))
        {
            addRef();
            *object = static_cast<IPluginFactory2*> (this);
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    // The factory is a static that outlives every reference to it, so the count only counts.
    uint32 PLUGIN_API addRef() override { return ++refCount; }
    uint32 PLUGIN_API release() override { return --refCount; }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;

        *info = PFactoryInfo (zq::fixture::reportedVendor, "", "", PFactoryInfo::kNoFlags);
        return kResultOk;
    }

    int32 PLUGIN_API countClasses() override { return numClasses; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (info == nullptr || index < 0 || index >= numClasses)
            return kInvalidArgument;

        TUID classId;
        getClassId (index, classId);
        *info = PClassInfo (classId, PClassInfo::kManyInstances, kVstAudioEffectClass, getClassName (index).c_str());
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        if (info == nullptr || index < 0 || index >= numClasses)
            return kInvalidArgument;

        TUID classId;
        getClassId (index, classId);
        *info = PClassInfo2 (classId,
                             PClassInfo::kManyInstances,
                             kVstAudioEffectClass,
                             getClassName (index).c_str(),
                             0,
                             "Fx",
                             zq::fixture::reportedVendor,
                             zq::fixture::version,
                             kVstVersionString);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (FIDString classId, FIDString iid, void** object) override
    {
        *object = nullptr;

        if (findClass (classId) < 0)
            return kNoInterface;

        // Born with one reference, which queryInterface doubles when the caller gets one;
        // dropping ours leaves the caller the only owner, or ends a component nobody could use.
        auto* component = new Component();
        const auto result = component->queryInterface (iid, object);
        component->release();
        return result;
    }

private:
    std::atomic<uint32> refCount { 0 };
};
} // namespace

extern "C"
{
ZQ_FIXTURE_EXPORT bool ModuleEntry (void*) { return true; }
ZQ_FIXTURE_EXPORT bool ModuleExit() { return true; }

// ipluginbase.h declares GetPluginFactory exported, so the noEntry fixture cannot hide it the
// way the VST2 one hides its entry point: it leaves it out.
#if ! ZQ_FIXTURE_IS (noEntry)
IPluginFactory* PLUGIN_API GetPluginFactory()
{
    zq::fixture::misbehaveOnEntry();

    static Factory factory;
    factory.addRef();
    return &factory;
}
#endif
}
