#pragma once

#include "ui/HelpPage.h"

namespace vesk
{
/** Help for the card's options page: the two option toggles. */
class ModuleOptionsHelp : public HelpPage
{
public:
    ModuleOptionsHelp();
    ~ModuleOptionsHelp() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleOptionsHelp)
};
} // namespace vesk
