#include "jobs/LongRunningAction.h"

namespace vesk
{
LongRunningAction::LongRunningAction (const juce::String& name, size_t stackSize)
    : juce::Thread (name, stackSize)
{
}

LongRunningAction::~LongRunningAction()
{
    // The job may use this object's members: it is allowed to finish first.
    stopThread (-1);
}

void LongRunningAction::run()
{
    if (job)
        job (this);
}
} // namespace vesk
