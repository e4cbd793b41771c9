#pragma once
// A host installed for a scope: `Set` installs its argument and returns the one in force before
// (null for the default), which the scope's end puts back.
//
//   CTrapHost* SetTrapHost(CTrapHost* host);
//   using ScopedTrapHost = nbx::ScopedInstall<CTrapHost, SetTrapHost>;
//   ScopedTrapHost scope(myHost);  // myHost until the end of the block
namespace nbx {

template <class T, T* (*Set)(T*)>
class ScopedInstall {
 public:
  explicit ScopedInstall(T& installed) : previous_(Set(&installed)) {}
  ~ScopedInstall() { Set(previous_); }
  ScopedInstall(const ScopedInstall&) = delete;
  ScopedInstall& operator=(const ScopedInstall&) = delete;

 private:
  T* previous_;
};

}  // namespace nbx
