#include "smtp_test_support.h"

namespace velmo::test {

// GCC cannot see that the optional inside a fresh SecretText is engaged.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void AssignSecret(SecretText& target, const wchar_t* value) {
  target.Clear();
  if (value) target = SecretText(std::wstring(value));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace velmo::test
