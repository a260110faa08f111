// The raw bytes a host hands the plug-in's VST3 component (IComponent::setState), as a project or
// preset file may hold them. The framework's wrapper ends every state it writes with a 64-bit zero,
// its private data, that data's size as a 64-bit number and the text "JUCEPrivateData", and takes
// that section off before the processor sees the state. A state whose size field does not fit in the
// state is damaged: it is refused whole, nothing is read past its bytes (the AddressSanitizer tree
// runs these tests too) and no parameter changes.
#include "host/HostFixture.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<char>;

// A host's memory stream that knows its size, as hosts' streams do: the wrapper then reads a state
// into a block of exactly the state's size, so any read past the state is a read past that block.
class StateStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    explicit StateStream (Bytes initial = {}) : bytes (std::move (initial)) {}

    Bytes bytes;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;
        if (iidEqual (iid, Steinberg::IBStream_iid) || iidEqual (iid, Steinberg::FUnknown_iid))
            *obj = static_cast<Steinberg::IBStream*> (this);
        else if (iidEqual (iid, Steinberg::ISizeableStream_iid))
            *obj = static_cast<Steinberg::ISizeableStream*> (this);
        else
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        addRef();
        return Steinberg::kResultOk;
    }

    // The stream lives on the test's stack; the count only has to balance.
    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --references; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        const auto count = std::max<int64_t> (0, std::min<int64_t> (numBytes, (int64_t) bytes.size() - position));
        if (count > 0)
            std::memcpy (buffer, bytes.data() + position, (size_t) count);
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = (Steinberg::int32) count;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;
        if ((size_t) position + (size_t) numBytes > bytes.size())
            bytes.resize ((size_t) position + (size_t) numBytes);
        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const int64_t base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64_t) bytes.size();
        if (base + pos < 0)
            return Steinberg::kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos == nullptr)
            return Steinberg::kInvalidArgument;
        *pos = position;
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
    {
        size = (Steinberg::int64) bytes.size();
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override
    {
        if (size < 0)
            return Steinberg::kInvalidArgument;
        bytes.resize ((size_t) size);
        return Steinberg::kResultOk;
    }

private:
    int64_t position = 0;
    int references = 1;
};

namespace
{
const std::string privateDataIdentifier = "JUCEPrivateData";
constexpr uint64_t mebibyte = 1024 * 1024;

Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

Bytes stateOf (Steinberg::Vst::IComponent& component)
{
    StateStream stream;
    EXPECT_EQ (component.getState (&stream), Steinberg::kResultOk);
    return stream.bytes;
}

void appendLittleEndian64 (Bytes& bytes, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes.push_back ((char) (uint8_t) (value >> (8 * i)));
}

// <chunk> <64-bit zero> <private data> <size field, little-endian> "JUCEPrivateData"
Bytes withPrivateData (const Bytes& chunk, const std::string& privateData, uint64_t sizeField)
{
    Bytes state (chunk);
    appendLittleEndian64 (state, 0);
    state.insert (state.end(), privateData.begin(), privateData.end());
    appendLittleEndian64 (state, sizeField);
    state.insert (state.end(), privateDataIdentifier.begin(), privateDataIdentifier.end());
    return state;
}

// The size field that makes a wrapper which subtracts without a check take <length> as the
// processor's part of a state of <stateSize> bytes (the subtraction wraps round).
uint64_t sizeFieldWrappingTo (uint64_t stateSize, uint64_t length)
{
    return stateSize - 2 * 8 - privateDataIdentifier.size() - length;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    ADD_FAILURE() << "no parameter named " << name;
    return nullptr;
}
} // namespace

// An instance with settings far from the defaults; its state (as the wrapper writes it) and the
// processor's chunk inside it.
struct HostStateFixture : HostFixture
{
    Bytes editedState, editedChunk;

    void SetUp() override
    {
        HostFixture::SetUp();
        ASSERT_FALSE (HasFatalFailure());
        auto source = createInstance();
        ASSERT_NE (source, nullptr);
        for (const auto& [name, value] : { std::pair<const char*, float> { "Threshold", 0.6f }, { "Delta level", 0.7f },
                                           { "Fold mode", 1.0f }, { "Input band 3 dB", 0.8f } })
            if (auto* p = parameterNamed (*source, name))
                p->setValueNotifyingHost (value);

        // One block delivers the edits to the processor before the state is taken.
        source->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> silence (2, 512);
        silence.clear();
        juce::MidiBuffer midi;
        source->processBlock (silence, midi);
        source->releaseResources();

        auto* component = componentOf (*source);
        ASSERT_NE (component, nullptr);
        editedState = stateOf (*component);

        // The plug-in has a bypass parameter of its own, so the wrapper's private data is empty:
        // the state is the chunk and 31 bytes of section.
        ASSERT_GT (editedState.size(), 31u);
        editedChunk.assign (editedState.begin(), editedState.end() - 31);
        ASSERT_EQ (withPrivateData (editedChunk, {}, 0), editedState);
        ASSERT_EQ (std::string (editedChunk.begin(), editedChunk.begin() + 4), "VC2!");
    }

    // Hands <state> to a new instance's component; gives the state the component holds before
    // and after.
    std::pair<Bytes, Bytes> restoreIntoNewInstance (const Bytes& state)
    {
        auto target = createInstance();
        if (target == nullptr)
        {
            ADD_FAILURE() << "no instance";
            return {};
        }
        auto* component = componentOf (*target);
        if (component == nullptr)
        {
            ADD_FAILURE() << "no VST3 component";
            return {};
        }
        auto before = stateOf (*component);
        StateStream stream (state);
        component->setState (&stream);
        return { before, stateOf (*component) };
    }
};

TEST_F (HostStateFixture, PrivateDataOfATrueSizeComesOffAndTheStateRestores)
{
    const std::pair<const char*, Bytes> cases[] = {
        { "as the wrapper writes it", editedState },
        { "five bytes of private data", withPrivateData (editedChunk, "abcde", 5) },
    };
    for (const auto& [what, state] : cases)
    {
        const auto [before, after] = restoreIntoNewInstance (state);
        ASSERT_TRUE (before != editedState) << what;
        EXPECT_TRUE (after == editedState) << what << ": the edited state was not restored";
    }
}

// Every state here is refused whole or carries nothing to restore. The saved state holds every
// parameter's value, so an unchanged state means that no parameter changed.
TEST_F (HostStateFixture, AStateWhosePrivateDataSizeDoesNotFitIsRefusedWhole)
{
    const auto n = (uint64_t) editedState.size();
    const auto m = (uint64_t) editedChunk.size();

    // 4 KiB whose chunk claims 1 MiB of text (an unfinished comment), with a size field that makes
    // the processor's part 1 MiB.
    Bytes claimsMore { 'V', 'C', '2', '!' };
    for (int i = 0; i < 4; ++i)
        claimsMore.push_back ((char) (uint8_t) ((mebibyte - 8) >> (8 * i)));
    const std::string text = "<PARAMS><!--";
    claimsMore.insert (claimsMore.end(), text.begin(), text.end());
    claimsMore.resize (4096 - 31, 'x');
    claimsMore = withPrivateData (claimsMore, {}, sizeFieldWrappingTo (4096, mebibyte));
    ASSERT_EQ (claimsMore.size(), 4096u);

    // Too short for the two 64-bit fields: a size field and the identifier alone.
    Bytes sizeAndIdentifier;
    appendLittleEndian64 (sizeAndIdentifier, sizeFieldWrappingTo (8 + privateDataIdentifier.size(), mebibyte));
    sizeAndIdentifier.insert (sizeAndIdentifier.end(), privateDataIdentifier.begin(), privateDataIdentifier.end());

    const std::pair<const char*, Bytes> cases[] = {
        { "size one more than the bytes before the fields", withPrivateData (editedChunk, {}, m + 1) },
        { "size of the whole state", withPrivateData (editedChunk, {}, n) },
        { "size wrapping round to the chunk's own length", withPrivateData (editedChunk, {}, uint64_t (1) << 32) },
        { "4 KiB, size wrapping round to 1 MiB", claimsMore },
        { "size field and identifier alone", sizeAndIdentifier },
        { "identifier alone", Bytes (privateDataIdentifier.begin(), privateDataIdentifier.end()) },
        // Fits exactly: everything before the fields is private data, and no chunk is left.
        { "size of all the bytes before the fields", withPrivateData (editedChunk, {}, m) },
    };
    for (const auto& [what, state] : cases)
    {
        const auto [before, after] = restoreIntoNewInstance (state);
        ASSERT_FALSE (before.empty()) << what;
        EXPECT_TRUE (after == before) << what << ": the state changed";
    }
}
