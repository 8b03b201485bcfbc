// The faces an operator can choose are exactly the faces the print device
// takes, under the names it takes them by.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/print/pdf_font.h"

namespace {

using platform::pdf::PrintableFamilies;
using platform::pdf::ResolvedFamily;
using platform::pdf::ResolveFont;

TEST(FontList, StoredFacesResolveToTheFamilyTheDeviceUses) {
  EXPECT_EQ(ResolvedFamily("Courier New"), "Liberation Mono");
  EXPECT_EQ(ResolvedFamily("Liberation Mono"), "Liberation Mono");
  EXPECT_EQ(ResolvedFamily("No Such Face At All"), "");
  EXPECT_EQ(ResolvedFamily(""), "");
}

TEST(FontList, EveryListedFamilyIsAcceptedUnderItsOwnName) {
  for (const bool fixedOnly : {true, false}) {
    const auto families = PrintableFamilies(fixedOnly);
    ASSERT_FALSE(families.empty());
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
    EXPECT_EQ(std::adjacent_find(families.begin(), families.end()), families.end());
    for (const auto& family : families) {
      SCOPED_TRACE(family);
      EXPECT_EQ(family.find('['), std::string::npos);  // no foundry suffix
      EXPECT_EQ(ResolvedFamily(family), family);
      const auto* face = ResolveFont(family, false);
      ASSERT_NE(face, nullptr);
      if (fixedOnly) {
        EXPECT_TRUE(face->fixedPitch);
      }
    }
  }
  const auto fixed = PrintableFamilies(true);
  EXPECT_NE(std::find(fixed.begin(), fixed.end(), "Liberation Mono"), fixed.end());
  // Generic names are fontconfig's aliases, not faces of their own.
  const auto all = PrintableFamilies(false);
  EXPECT_EQ(std::find(all.begin(), all.end(), "Monospace"), all.end());
  EXPECT_EQ(std::find(all.begin(), all.end(), "Sans Serif"), all.end());
  EXPECT_GT(all.size(), fixed.size());
}

}  // namespace
