#pragma once

namespace vesk
{
/** The screen the main window shows. Any other value only lays the window out again. */
enum class ViewId : int
{
    moduleList = 0,
    helpOverlay = 1,
    noModules = 4,
    vcvRequest = 5
};
} // namespace vesk
