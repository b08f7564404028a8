#include "store/fault_points.h"

namespace velmo {
namespace {
StoreFaultHook g_hook = nullptr;
}

void SetStoreFaultHook(StoreFaultHook hook) { g_hook = hook; }

bool StoreFaultPoint(const char* point) { return g_hook && g_hook(point); }

}  // namespace velmo
