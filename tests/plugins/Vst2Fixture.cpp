// A VST2 effect that passes stereo audio through unchanged and describes itself; what it does in
// VSTPluginMain before that is chosen by ZQ_FIXTURE_BEHAVIOUR (see FixtureBehaviour.h). The shell
// behaviour makes it a shell of many such effects in one file, as some makers ship theirs.

#include "FixtureBehaviour.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
constexpr int numChannels = 2;

// 0xMMmmpp, which hosts read back as major.minor.patch.
constexpr VstInt32 vendorVersion = (zq::fixture::versionPart (zq::fixture::version, 0) << 16)
                                 | (zq::fixture::versionPart (zq::fixture::version, 1) << 8)
                                 | zq::fixture::versionPart (zq::fixture::version, 2);

// FNV-1a of the fixture's name: every fixture gets its own non-zero id without a table of them.
constexpr VstInt32 uniqueIdFor (const char* text)
{
    unsigned int hash = 2166136261u;

    for (; *text != 0; ++text)
        hash = (hash ^ (unsigned char) *text) * 16777619u;

    return hash == 0 ? 1 : (VstInt32) hash;
}

void copyString (void* destination, const char* text, size_t capacity)
{
    auto* out = static_cast<char*> (destination);
    const auto length = std::min (std::strlen (text), capacity - 1);
    std::memcpy (out, text, length);
    out[length] = 0;
}

// A host lists a shell's plugins through effShellGetNextPlugin, then asks for each one by its id,
// which it answers to audioMasterCurrentId while the library's entry point runs. Their names are
// not all ASCII, and there are many, so that a long list of such names is described intact.
#if defined (ZQ_FIXTURE_UPDATED)
constexpr int shellSize = 303; // a newer build of the shell gained three plugins
#else
constexpr int shellSize = 300;
#endif
constexpr VstInt32 firstShellId = 0x5a510000;

struct Plugin final
{
    AEffect effect {};
    int shellIndex = 0;  // which of a shell's plugins this is, from 1; 0 for the shell itself
    int nextListed = 0;  // how far the shell has got in listing its plugins
};

constexpr bool isShellLibrary = ZQ_FIXTURE_IS (shell);

VstIntPtr dispatch (AEffect* effect, int opcode, int, VstIntPtr, void* ptr, float)
{
    auto& plugin = *static_cast<Plugin*> (effect->object);

    if (isShellLibrary && plugin.shellIndex > 0 && opcode == effGetEffectName)
    {
        std::snprintf (static_cast<char*> (ptr), 32, "Gr\u00fc\u00dfe \u2116 %03d \u2713\U0001f39b", plugin.shellIndex);
        return 1;
    }

    switch (opcode)
    {
        case effClose:
        {
            // The host hands the effect back here and never touches it again.
            const std::unique_ptr<Plugin> closed (static_cast<Plugin*> (effect->object));
            return 0;
        }

        case effGetEffectName:
            // The SDK's buffers for the name are 32 bytes, the others 64.
            copyString (ptr, zq::fixture::name, 32);
            return 1;

        case effGetProductString:
            copyString (ptr, zq::fixture::name, 64);
            return 1;

        case effGetVendorString:
            copyString (ptr, zq::fixture::vendor, 64);
            return 1;

        case effGetVendorVersion:
            return vendorVersion;

        case effGetPlugCategory:
            return isShellLibrary && plugin.shellIndex == 0 ? kPlugCategShell : kPlugCategEffect;

        case effShellGetNextPlugin:
            if (! isShellLibrary || plugin.shellIndex != 0 || plugin.nextListed == shellSize)
                return 0;

            ++plugin.nextListed;
            std::snprintf (static_cast<char*> (ptr), 64, "%s %03d", zq::fixture::name, plugin.nextListed);
            return firstShellId + plugin.nextListed;

        case effGetVstVersion:
            return kVstVersion;

        default:
            return 0;
    }
}

void processReplacing (AEffect*, float** inputs, float** outputs, int numSamples)
{
    for (int channel = 0; channel < numChannels; ++channel)
        if (inputs[channel] != outputs[channel])
            std::copy (inputs[channel], inputs[channel] + numSamples, outputs[channel]);
}

void processAccumulating (AEffect*, float** inputs, float** outputs, int numSamples)
{
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            outputs[channel][i] += inputs[channel][i];
}

// The effect has no parameters, so there is nothing to set or read.
void setParameter (AEffect*, int, float) {}
float getParameter (AEffect*, int) { return 0.0f; }
} // namespace

// The noEntry fixture is the same library with its entry point left hidden: the code is there,
// but dlsym cannot find it.
#if ZQ_FIXTURE_IS (noEntry)
    #define ZQ_VST2_ENTRY_POINT
#else
    #define ZQ_VST2_ENTRY_POINT ZQ_FIXTURE_EXPORT
#endif

extern "C" ZQ_VST2_ENTRY_POINT AEffect* VSTPluginMain (audioMasterCallback host)
{
    zq::fixture::misbehaveOnEntry();

    if (! zq::fixture::givesPlugin)
        return nullptr;

    auto plugin = std::make_unique<Plugin>();
    auto& effect = plugin->effect;

    if (isShellLibrary && host != nullptr)
    {
        const auto requested = host (nullptr, audioMasterCurrentId, 0, 0, nullptr, 0) - firstShellId;

        if (requested >= 1 && requested <= shellSize)
            plugin->shellIndex = (int) requested;
    }

    effect.magic = kEffectMagic;
    effect.dispatcher = dispatch;
    effect.process = processAccumulating;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.processReplacing = processReplacing;
    effect.numPrograms = 0;
    effect.numParams = 0;
    effect.numInputs = numChannels;
    effect.numOutputs = numChannels;
    effect.flags = effFlagsCanReplacing;
    effect.uniqueID = plugin->shellIndex > 0 ? firstShellId + plugin->shellIndex : uniqueIdFor (zq::fixture::name);
    effect.version = vendorVersion;

    // Owned by the host from here on, until it sends effClose.
    effect.object = plugin.get();
    return &plugin.release()->effect;
}
