/*
 * Checks how `vesk::PatchDefinition` builds its name and index lookups, and how
 * `vesk::convertPresetValues` moves values from a source definition into a target definition.
 * Values move by name, and names missing from the source take the target's defaults. Definitions
 * are built in code, so each case controls exactly which names, indexes and defaults exist.
 */
#include "PresetsTestSupport.h"
#include "jobs/PatchDefinition.h"
#include "jobs/PresetConversion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::FloatEq;

namespace
{
// Params are added in list order, so the first-one-wins rules tested below follow this order.
vesk::PatchDefinition makeDefinition (std::initializer_list<vesk::PatchParam> params)
{
    vesk::PatchDefinition definition;

    for (const auto& p : params)
        definition.addParam (p);

    return definition;
}

TEST (PatchDefinition, LookupsKeepTheFirstParamOfANameAndOfAnIndex)
{
    // "Level" appears twice, index 1 appears twice, and one param has index -1.
    const auto d = makeDefinition ({ { 0, "Level", 0.9f },
                                     { 1, "Tune", 50.0f },
                                     { 2, "Level", 0.1f },
                                     { 1, "Decay", 0.3f },
                                     { -1, "Spare", 0.5f } });

    EXPECT_EQ (d.params.size(), 5u);
    // Four distinct names from five params; the first Level (index 0, value 0.9) is the one kept.
    EXPECT_EQ (d.byName.size(), 4u);
    EXPECT_EQ (d.byName.at ("Level").index, 0);
    EXPECT_FLOAT_EQ (d.byName.at ("Level").value, 0.9f);
    // Indexes 0, 1 and 2; the -1 param is left out of the index lookup but stays reachable by
    // name.
    EXPECT_EQ (d.byIndex.size(), 3u);
    EXPECT_EQ (d.byIndex.at (1).name, "Tune");
    EXPECT_EQ (d.byIndex.count (-1), 0u);
    EXPECT_EQ (d.byName.at ("Spare").index, -1);
}

TEST (PatchDefinition, DefaultValueByExactName)
{
    const auto d = makeDefinition ({ { 0, "Level", 0.9f } });

    EXPECT_FLOAT_EQ (d.getDefaultValue ("Level"), 0.9f);
    // The name lookup is case-sensitive, and the error text is "Param not found " followed by the
    // name, so an empty name leaves only the trailing space.
    EXPECT_EQ (presetstest::runtimeErrorOf ([&]
                                            { d.getDefaultValue ("level"); }),
               "Param not found level");
    EXPECT_EQ (presetstest::runtimeErrorOf ([&]
                                            { d.getDefaultValue (""); }),
               "Param not found ");
}

TEST (PresetConversion, CarriesValuesOverByNameAndFillsNewNamesWithDefaults)
{
    const auto from = makeDefinition ({ { 0, "A", 0.0f }, { 1, "B", 0.0f }, { 2, "C", 0.0f } });
    const auto to = makeDefinition ({ { 0, "C", 0.1f }, { 1, "D", 0.7f }, { 2, "A", 0.2f } });
    // The five prefilled entries show that `out` is resized to the target's three params, not
    // appended to.
    std::vector<float> out { 9.0f, 9.0f, 9.0f, 9.0f, 9.0f };

    // Target C takes source C at index 2, which is 3. D is missing from the source, so it takes
    // its default 0.7. A takes index 0, which is 1. The fourth input value is never read.
    vesk::convertPresetValues (from, to, { 1.0f, 2.0f, 3.0f, 4.0f }, out);

    EXPECT_THAT (out, ElementsAre (FloatEq (3.0f), FloatEq (0.7f), FloatEq (1.0f)));
}

TEST (PresetConversion, ANameWithoutIndexInTheSourceTakesTheDefault)
{
    // A source param with index -1 points at no value, so target A falls back to its default 0.25,
    // while B reads source index 0, which is 8.
    const auto from = makeDefinition ({ { -1, "A", 0.0f }, { 0, "B", 0.0f } });
    const auto to = makeDefinition ({ { 0, "A", 0.25f }, { 1, "B", 0.5f } });
    std::vector<float> out;

    vesk::convertPresetValues (from, to, { 8.0f }, out);

    EXPECT_THAT (out, ElementsAre (FloatEq (0.25f), FloatEq (8.0f)));
}

TEST (PresetConversion, TooFewPresetValuesThrowOutOfRange)
{
    const auto from = makeDefinition ({ { 0, "A", 0.0f }, { 1, "B", 0.0f } });
    const auto to = makeDefinition ({ { 0, "B", 0.0f } });
    std::vector<float> out;

    // Source B is at index 1, but only one value is given.
    EXPECT_THROW (vesk::convertPresetValues (from, to, { 1.0f }, out), std::out_of_range);
}

TEST (PresetConversion, ATargetIndexOutsideTheTargetThrowsInsteadOfWritingPastTheEnd)
{
    const auto from = makeDefinition ({ { 0, "A", 0.0f } });
    std::vector<float> out;

    // Index 3 is past the end of a one-entry target and -1 is before its start; both throw.
    EXPECT_THROW (vesk::convertPresetValues (from, makeDefinition ({ { 3, "A", 0.0f } }), { 1.0f }, out), std::out_of_range);
    EXPECT_THROW (vesk::convertPresetValues (from, makeDefinition ({ { -1, "A", 0.0f } }), { 1.0f }, out), std::out_of_range);
}
} // namespace
