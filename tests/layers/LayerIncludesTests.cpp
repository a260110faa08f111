// The layers' include check over small trees: one that keeps every rule in each way an include can
// be written, and the same tree with one include added that breaks a rule.
#include "LayerIncludes.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{
using Tree = std::map<std::string, std::string>; // path from the top -> text

// Every layer reading what it may, written from the top of the tree, relative to the file, with
// angle brackets, through headers the build writes, and in comments.
const Tree keptRules = {
    { "product/Info.h", "#pragma once\n#include \"product/Version.h\"   // written by the build\n" },
    { "product/Info.cpp", "#include \"Info.h\"\n" },
    { "engine/Filter.h", "#pragma once\n#include \"engine/simd/Simd.h\"\n#include <cmath>\n#include <juce_dsp/juce_dsp.h>\n" },
    { "engine/Filter.inl", "// with Filter.h, one part\n#include \"Filter.h\"\n" },
    { "engine/Filter.cpp",
      "#include \"Filter.h\"\n#include \"Filter.inl\"\n#include \"simd/Simd.h\"\n#include <engine/simd/Simd.h>\n"
      "#include \"../product/Info.h\"\n// #include \"services/Log.h\"\n/* an old include:\n#include \"editor/Panel.h\"\n*/\n"
      "#include \"engine/simd/Simd.h\" /* #include \"plugin/Entry.h\" */\n" },
    { "engine/Stage.h", "#pragma once\n#include \"engine/Filter.h\"\n" },
    { "engine/simd/Simd.h", "#pragma once\n" },
    { "engine/simd/Simd.cpp", "#include \"Simd.h\"\n#include \"../../product/Info.h\"\n" },
    { "services/Log.h", "#pragma once\n#include \"product/Info.h\"\n" },
    { "services/Log.cpp", "#include \"services/Log.h\"\n#include \"platform/Io.h\"\n" },
    { "services/platform/Io.h", "#pragma once\n#include <unistd.h>\n" },
    { "engine/processor/Processor.h", "#pragma once\n#include \"engine/Stage.h\"\n#include \"../Filter.h\"\n" },
    { "engine/processor/Processor.cpp",
      "#include \"Processor.h\"\n#include \"services/Log.h\"\n#include \"product/Info.h\"\n" },
    { "editor/Panel.h", "#pragma once\n#include \"engine/processor/Processor.h\"\n" },
    { "editor/Panel.cpp",
      "#include \"editor/Panel.h\"\n#include \"editor/BuildStamp.h\"   // written by the build\n#include \"BrandData.h\"\n"
      "#include \"services/Log.h\"\n#include \"engine/Filter.h\"\n#include \"product/Info.h\"\n" },
    { "plugin/Entry.cpp",
      "#include \"editor/Panel.h\"\n#include \"engine/processor/Processor.h\"\n#include \"services/Log.h\"\n" },
    { "tests/AnyTest.cpp", "#include \"editor/Panel.h\"\n#include \"plugin/Entry.h\"\n" }, // not a layer
};

std::vector<std::string> check (const Tree& tree)
{
    const tvtest::TemporaryFolder folder ("tv-layers");
    for (const auto& [path, text] : tree)
    {
        const auto file = std::filesystem::path (folder.path()) / path;
        std::filesystem::create_directories (file.parent_path());
        std::ofstream (file, std::ios::binary) << text;
    }
    std::vector<std::string> texts;
    for (const auto& f : layers::checkTree (folder.path()))
        texts.push_back (f.text);
    return texts;
}

Tree with (const std::string& path, const std::string& line)
{
    Tree tree = keptRules;
    tree[path] += line + "\n";
    return tree;
}
} // namespace

TEST (LayerIncludes, TreeKeepingTheRulesPasses)
{
    EXPECT_EQ (check (keptRules), std::vector<std::string>());
}

TEST (LayerIncludes, IncludeCrossingALayerIsFoundAsWritten)
{
    struct Case { const char* file; const char* include; const char* found; };
    const Case cases[] = {
        // The engine reads none of the services, the processor, the editor or the plug-in.
        { "engine/Filter.cpp", "#include \"services/Log.h\"", "engine/Filter.cpp:11: includes services/Log.h" },
        { "engine/Filter.cpp", "#include \"processor/Processor.h\"", "includes engine/processor/Processor.h" },
        { "engine/Filter.cpp", "#include \"engine/processor/Processor.h\"", "includes engine/processor/Processor.h" },
        { "engine/Filter.cpp", "#include \"../editor/Panel.h\"", "includes editor/Panel.h" },
        { "engine/Filter.cpp", "#include <plugin/Entry.h>", "includes plugin/Entry.h" },
        { "engine/simd/Simd.h", "  #  include \"../../services/Log.h\"", "engine/simd/Simd.h:2: includes services/Log.h" },
        // The services read none of the engine, the processor, the editor or the plug-in.
        { "services/Log.cpp", "#include \"engine/Filter.h\"", "services/Log.cpp:3: includes engine/Filter.h" },
        { "services/Log.h", "#include \"engine/processor/Processor.h\"", "includes engine/processor/Processor.h" },
        { "services/platform/Io.h", "#include \"../../editor/Panel.h\"", "includes editor/Panel.h" },
        { "services/Log.cpp", "#include \"plugin/Entry.h\"", "includes plugin/Entry.h" },
        // The product's identity reads nothing of the project.
        { "product/Info.h", "#include \"services/Log.h\"", "product/Info.h:3: includes services/Log.h" },
        { "product/Info.cpp", "#include \"../engine/Filter.h\"", "includes engine/Filter.h" },
        // The processor and the editor read nothing above them.
        { "engine/processor/Processor.cpp", "#include \"editor/Panel.h\"", "includes editor/Panel.h" },
        { "editor/Panel.cpp", "#include \"plugin/Entry.h\"", "includes plugin/Entry.h" },
    };
    for (const auto& c : cases)
    {
        // The crossing comes first; an include upwards may also close a ring of parts.
        const auto found = check (with (c.file, c.include));
        ASSERT_FALSE (found.empty()) << c.file << ": " << c.include;
        EXPECT_NE (found[0].find (c.found), std::string::npos) << found[0];
        for (std::size_t i = 1; i < found.size(); ++i)
            EXPECT_NE (found[i].find ("include each other"), std::string::npos) << found[i];
    }
}

TEST (LayerIncludes, PartsIncludingEachOtherAreFound)
{
    struct Case { Tree added; const char* found; };
    const Case cases[] = {
        // A header and the other part's source: the two parts still stand on each other.
        { { { "services/Report.h", "#include \"services/Filter.h\"\n" },
            { "services/Filter.h", "#pragma once\n" },
            { "services/Filter.cpp", "#include \"services/Filter.h\"\n#include \"services/Report.h\"\n" } },
          "services/Filter, services/Report include each other: services/Filter.cpp:2 includes services/Report.h; "
          "services/Report.h:1 includes services/Filter.h" },
        // Three parts in a ring, written relative to each file.
        { { { "editor/A.h", "#include \"B.h\"\n" },
            { "editor/B.h", "#pragma once\n" },
            { "editor/B.cpp", "#include \"B.h\"\n#include \"eq/C.h\"\n" },
            { "editor/eq/C.h", "#include \"../A.h\"\n" } },
          "editor/A, editor/B, editor/eq/C include each other" },
    };
    for (const auto& c : cases)
    {
        Tree tree = keptRules;
        tree.insert (c.added.begin(), c.added.end());
        const auto found = check (tree);
        ASSERT_EQ (found.size(), 1u) << c.found;
        EXPECT_NE (found[0].find (c.found), std::string::npos) << found[0];
    }
}
