#pragma once
// How much of a box a save writes; both storage formats take the same modes.
namespace velmo {

// Keep no file, header blocks only, header blocks and bodies.
inline constexpr int kSaveNoFile = 0;
inline constexpr int kSaveHeaders = 1;
inline constexpr int kSaveBodies = 2;

}  // namespace velmo
