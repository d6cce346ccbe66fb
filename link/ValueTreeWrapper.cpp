#include "link/ValueTreeWrapper.h"

namespace vesk
{
ValueTreeWrapper::ValueTreeWrapper (const juce::ValueTree& tree)
    : state (tree)
{
    state.addListener (this);
}

ValueTreeWrapper::~ValueTreeWrapper()
{
    state.removeListener (this);
}

void ValueTreeWrapper::valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property)
{
    // Listeners on a tree also hear its children, and a shared child could be
    // attached elsewhere: only changes inside our own tree count.
    auto t = changedTree;

    while (t.isValid() && t != state)
        t = t.getParent();

    if (! t.isValid())
        return;

    sendChangeMessage();

    if (onPropertyChange)
        onPropertyChange (property);
}
} // namespace vesk
