#pragma once

namespace vesk
{
/** The page a module card shows. Other values are never published. */
enum class SummaryViewId : int
{
    main = 0,
    options = 1,
    firmware = 2
};
} // namespace vesk
