// The layers' include check: layer_include_check <source root> [<stamp file>] prints every include
// that crosses a layer and every group of parts that include each other (see LayerIncludes.h), and
// fails when there is any. On success it writes the stamp file, so the build runs it again only
// when a source changes.
#include "LayerIncludes.h"

#include <fstream>
#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::cerr << "usage: layer_include_check <source root> [<stamp file>]\n";
        return 2;
    }
    const auto findings = layers::checkTree (argv[1]);
    for (const auto& f : findings)
        std::cerr << f.text << "\n";
    if (! findings.empty())
    {
        std::cerr << findings.size() << " include(s) break the layers' rules\n";
        return 1;
    }
    if (argc == 3)
        std::ofstream (argv[2], std::ios::trunc) << "layers' includes checked\n";
    return 0;
}
