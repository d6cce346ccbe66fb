// Placeholder until the simulator lands.
namespace vesksim
{
int placeholder() { return 0; }
} // namespace vesksim
