// One parameter of a preset format: its name and the value a new preset starts with.
// The per-version headers below each drum folder list these in parameter order.
#pragma once

typedef struct
{
    const char* name;
    float value;
} VeskDefaultParam;
