#pragma once

#include "support/ScopedEnvironmentVariable.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace vesktest
{
/** Points TMPDIR at a new, empty folder for its lifetime, so that a test sees
    every temporary file the system makes (and leaves). */
class PrivateTempFolder
{
public:
    explicit PrivateTempFolder (const juce::File& folderToUse);

    juce::File getFolder() const { return folder; }

    /** The names of the temporary firmware files ("temp_*.hex") now in the folder. */
    std::vector<std::string> firmwareFiles() const;

private:
    juce::File folder;
    ScopedEnvironmentVariable tmpdirVariable;

    JUCE_DECLARE_NON_COPYABLE (PrivateTempFolder)
};
} // namespace vesktest
