#pragma once

namespace vesk
{
/** How a firmware upload ended, or that it waits for the board's button. */
enum class FirmwareUploadResult : int
{
    success = 0,
    pressButtonManually = 1,
    uploadFailed = 2
};
} // namespace vesk
