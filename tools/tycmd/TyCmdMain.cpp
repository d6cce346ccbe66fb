// Stand-in for the board tool: for now, an empty board list.
#include <cstdio>

int main()
{
    std::puts ("[");
    std::puts ("]");
    return 0;
}
