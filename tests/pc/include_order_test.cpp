// The direction inside pc/: each part includes only the parts listed
// before it (the README's source map gives the same order), so no two
// parts include each other, whether directly or round a circle. The
// includes are read as the compiler resolves them, relative ones too.
#include <gtest/gtest.h>

#include <string>

#include "layers/layer_scan.h"

namespace {

TEST(PcParts, EachIncludesOnlyThePartsBeforeIt) {
    int files = 0;
    const auto findings = layers::Scan(MORVANE_SOURCE_DIR, layers::TreeRules(), &files);
    for (const auto& f : findings)
        EXPECT_NE(f.file.rfind("pc/", 0), 0u) << f.file << ":" << f.line << " includes " << f.header << ": " << f.why;
    EXPECT_GE(files, 20);  // the tree was found and read
}

}  // namespace
