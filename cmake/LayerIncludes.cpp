/*
 * Lists the source files under each layer folder and reads each one for includes that resolve to
 * project files. It then reports every include whose layer may not read the target's layer, and
 * every strongly connected group of parts in the include graph. readIncludes strips comments
 * before matching, so an include that is commented out is ignored. checkTree sends each include to
 * mayInclude for layer findings, and also to an edge map keyed by part, which cycles walks.
 * Findings come out in this order: folders that cannot be listed, files that cannot be read, layer
 * breaks in file and line order, then cycles.
 */
#include "LayerIncludes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

namespace layers
{
namespace
{
namespace fs = std::filesystem;

const char* const layerFolders[] = { "product", "engine", "services", "editor", "plugin" };

// The layer of a path from the top of the tree, or "" for a path outside the layers' folders.
std::string layerOf (const std::string& path)
{
    // Only the first segment decides the layer, except that engine/processor/ is its own layer.
    // For example, "engine/processor/X.h" gives "processor", "engine/dsp/Y.h" gives "engine", and
    // "Foo.h" (no slash) gives "".
    const auto slash = path.find ('/');
    if (slash == std::string::npos)
        return {};
    const std::string top = path.substr (0, slash);
    if (top == "engine" && path.compare (slash + 1, 10, "processor/") == 0)
        return "processor";
    for (const char* folder : layerFolders)
        if (top == folder)
            return top;
    return {};
}

bool mayInclude (const std::string& from, const std::string& to)
{
    // Each set lists every layer below, not just the next one, so editor may reach product
    // directly. Both arguments must be keys here, or at() throws. checkTree only passes layers of
    // files found under layerFolders, and targets that readIncludes kept because their layer was
    // non-empty.
    static const std::map<std::string, std::set<std::string>> below = {
        { "product", {} },
        { "engine", { "product" } },
        { "services", { "product" } },
        { "processor", { "engine", "services", "product" } },
        { "editor", { "processor", "engine", "services", "product" } },
        { "plugin", { "editor", "processor", "engine", "services", "product" } },
    };
    return from == to || below.at (from).count (to) != 0;
}

std::string describeAllowed (const std::string& layer)
{
    // plugin maps to an empty text because mayInclude allows plugin every layer, so no finding
    // ever asks for it.
    static const std::map<std::string, std::string> text = {
        { "product", "product/ reads nothing of the project" },
        { "engine", "the engine may include engine/ (not engine/processor/) and product/ only" },
        { "services", "the services may include services/ and product/ only" },
        { "processor", "the processor may include engine/, services/ and product/ only" },
        { "editor", "the editor may include engine/processor/, engine/, services/ and product/ only" },
        { "plugin", "" },
    };
    return text.at (layer);
}

// A path with "." and ".." folded away, or "" when it leaves the tree.
std::string normalised (const std::string& path)
{
    // An example: "engine/dsp/../x.h" becomes "engine/x.h". A path that climbs above the root
    // begins with "../", and an absolute one begins with '/'. Both give "".
    const std::string n = fs::path (path).lexically_normal().generic_string();
    if (n.empty() || n == "." || n == ".." || n.rfind ("../", 0) == 0 || n.front() == '/')
        return {};
    return n;
}

// A header and its source and inline files are one part: the path without its extension.
std::string partOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    const auto dot = path.rfind ('.');
    // The dot must come after the last slash, so a dotted folder is not cut. "engine/v1.2/Foo"
    // stays whole, while "engine/Foo.inl" becomes "engine/Foo".
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr (0, dot) : path;
}

bool isSourceFile (const fs::path& p)
{
    static const std::set<std::string> extensions = { ".h", ".hpp", ".cpp", ".cc", ".inl" };
    return extensions.count (p.extension().string()) != 0;
}

struct Include
{
    std::string file;   // the including file
    int line = 0;
    std::string target; // the included file, from the top of the tree
};

// The project's own files a file includes. A quoted include is looked up next to the including
// file first, then from the top of the tree, as the compiler does; an angled one from the top.
// Includes inside block comments are skipped.
bool readIncludes (const fs::path& root, const std::string& file, const std::set<std::string>& files,
                   std::vector<Include>& out)
{
    std::ifstream in (root / file, std::ios::binary);
    if (! in)
        return false;
    static const std::regex includeLine (R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
    // The folder keeps its trailing slash, so folder + written is a path from the top of the tree.
    const std::string folder = file.substr (0, file.rfind ('/') + 1);
    bool inComment = false;
    int lineNumber = 0;
    for (std::string line; std::getline (in, line);)
    {
        ++lineNumber;
        // Leave out what block comments cover.
        std::string code;
        for (std::size_t i = 0; i < line.size();)
        {
            if (inComment)
            {
                const auto end = line.find ("*/", i);
                if (end == std::string::npos)
                    break;
                inComment = false;
                i = end + 2;
                continue;
            }
            const auto start = line.find_first_of ("/\"", i);
            if (start == std::string::npos)
            {
                code += line.substr (i);
                break;
            }
            if (line[start] == '"') // a string or a quoted include: copy it whole
            {
                const auto close = line.find ('"', start + 1);
                const auto end = close == std::string::npos ? line.size() : close + 1;
                code += line.substr (i, end - i);
                i = end;
                continue;
            }
            code += line.substr (i, start - i);
            if (line.compare (start, 2, "//") == 0)
                break;
            if (line.compare (start, 2, "/*") == 0)
            {
                inComment = true;
                i = start + 2;
                // The comment becomes a space, so the code on either side of it does not join into
                // one token.
                code += ' ';
                continue;
            }
            // A lone '/' (division) is kept, and scanning resumes just after it.
            code += '/';
            i = start + 1;
        }

        std::smatch m;
        if (! std::regex_search (code, m, includeLine))
            continue;
        const std::string written = m[2].str();
        std::string target;
        if (m[1].str() == "\"")
        {
            // From engine/dsp/A.cpp, #include "B.h" becomes engine/dsp/B.h when that is a listed
            // file or exists on disk. #include "product/C.h" finds no engine/dsp/product/C.h and
            // falls through to product/C.h from the top.
            const std::string local = normalised (folder + written);
            if (! local.empty() && ! layerOf (local).empty() && (files.count (local) != 0 || fs::exists (root / local)))
                target = local;
        }
        if (target.empty())
        {
            const std::string fromTop = normalised (written);
            // Includes outside the layers, such as <vector> or a library header, get no target and
            // are dropped.
            if (! fromTop.empty() && ! layerOf (fromTop).empty())
                target = fromTop; // also a header the build writes (it may not exist in the tree)
        }
        if (! target.empty())
            out.push_back ({ file, lineNumber, target });
    }
    return true;
}

// The groups of parts that include each other (strongly connected, more than one part each).
std::vector<std::vector<std::string>> cycles (const std::map<std::string, std::set<std::string>>& edges)
{
    // index is the order in which a part was first visited. low is the smallest index reachable
    // from its subtree through parts still on the stack. When the two are equal, v is the root of
    // a group, and the stack down to v is that group. The recursion is as deep as the longest
    // include chain.
    std::map<std::string, int> index, low;
    std::set<std::string> onStack;
    std::vector<std::string> stack;
    std::vector<std::vector<std::string>> found;
    int next = 0;
    std::function<void (const std::string&)> visit = [&] (const std::string& v) {
        index[v] = low[v] = next++;
        stack.push_back (v);
        onStack.insert (v);
        if (const auto e = edges.find (v); e != edges.end())
            for (const auto& w : e->second)
            {
                if (index.count (w) == 0)
                {
                    visit (w);
                    low[v] = std::min (low[v], low[w]);
                }
                else if (onStack.count (w) != 0)
                    low[v] = std::min (low[v], index[w]);
            }
        if (low[v] == index[v])
        {
            std::vector<std::string> group;
            std::string w;
            do
            {
                w = stack.back();
                stack.pop_back();
                onStack.erase (w);
                group.push_back (w);
            } while (w != v);
            // Single parts are dropped. Self-edges never occur, because checkTree adds no edge
            // within a part.
            if (group.size() > 1)
            {
                std::sort (group.begin(), group.end());
                found.push_back (group);
            }
        }
    };
    for (const auto& [v, targets] : edges)
        if (index.count (v) == 0)
            visit (v);
    // Groups are sorted, and so is each group's content, so the output order does not depend on
    // the traversal.
    std::sort (found.begin(), found.end());
    return found;
}
} // namespace

std::vector<Finding> checkTree (const std::string& rootText)
{
    const fs::path root (rootText);
    std::vector<Finding> findings;

    std::set<std::string> files;
    for (const char* folder : layerFolders)
    {
        std::error_code error;
        if (! fs::is_directory (root / folder, error))
            continue;
        // The error_code overloads turn a listing failure into a finding instead of an exception.
        // Listing a folder stops at its first error.
        for (fs::recursive_directory_iterator it (root / folder, error), end; it != end && ! error; it.increment (error))
            if (it->is_regular_file (error) && isSourceFile (it->path()))
                files.insert (it->path().lexically_relative (root).generic_string());
        if (error)
            findings.push_back ({ (root / folder).generic_string() + ": cannot be listed: " + error.message() });
    }

    std::vector<Include> includes;
    for (const auto& file : files)
        if (! readIncludes (root, file, files, includes))
            findings.push_back ({ file + ": cannot be read" });

    std::map<std::string, std::set<std::string>> edges;
    for (const auto& inc : includes)
    {
        const std::string from = layerOf (inc.file), to = layerOf (inc.target);
        if (! mayInclude (from, to))
            findings.push_back ({ inc.file + ":" + std::to_string (inc.line) + ": includes " + inc.target + ": "
                                  + describeAllowed (from) });
        // An include within one part, such as Foo.cpp including Foo.h, adds no edge, so a part's
        // own files never form a cycle.
        if (partOf (inc.file) != partOf (inc.target))
            edges[partOf (inc.file)].insert (partOf (inc.target));
    }

    for (const auto& group : cycles (edges))
    {
        std::string text;
        for (const auto& part : group)
            text += (text.empty() ? "" : ", ") + part;
        text += " include each other:";
        const std::set<std::string> members (group.begin(), group.end());
        // For parts engine/A and engine/B, this gives "engine/A: engine/A, engine/B include each
        // other: engine/A.h:3 includes engine/B.h; engine/B.cpp:5 includes engine/A.h".
        for (const auto& inc : includes)
            if (partOf (inc.file) != partOf (inc.target) && members.count (partOf (inc.file)) != 0
                && members.count (partOf (inc.target)) != 0)
                text += " " + inc.file + ":" + std::to_string (inc.line) + " includes " + inc.target + ";";
        // Every member of a group of two or more has an edge to another member, so at least one
        // include was appended. This drops its trailing ';'.
        text.pop_back();
        findings.push_back ({ group.front() + ": " + text });
    }
    return findings;
}
} // namespace layers
