// Test controls of the Linux stand-in: exceptions.
#pragma once

namespace tarvole_testing {

// The depth of the calling thread's exception scopes (TarvoleSehEnterScope ... TarvoleSehLeaveScope).
int SehScopeDepth();

}  // namespace tarvole_testing
