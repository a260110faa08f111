#pragma once

// The layers' include rules, checked over a source tree: every include of the project's own code
// (quoted or angled, written from the top of the tree or relative to the including file) stays
// inside what its layer may read, and no two parts of the tree include each other, directly or
// through others. A part is a header with its source and inline files (Foo.h, Foo.cpp, Foo.inl).
//
//   layer      folder                       may include
//   product    product/                     nothing of the project
//   engine     engine/ (not its processor)  product/
//   services   services/                    product/
//   processor  engine/processor/            engine/, services/, product/
//   editor     editor/                      engine/processor/, engine/, services/, product/
//   plugin     plugin/                      every layer
//
// Each layer may also include its own files. Files outside these folders (tests, benchmarks) are
// not checked.

#include <string>
#include <vector>

namespace layers
{
// One broken rule, as "<file>:<line>: <what>", or for a cycle "<file>: <what>".
struct Finding
{
    std::string text;
};

// Reads every source file under the layers' folders of root and returns what breaks the rules
// (nothing when the tree keeps them). A file that cannot be read is a finding.
std::vector<Finding> checkTree (const std::string& root);
} // namespace layers
