#pragma once
// Which of the library's value objects are alive, so that a pointer handed in as a value is only
// read when it is what its specifier claims.
namespace nbx::journal::live {

enum class Kind { Row, ParamsList, Rows };

void add(const void* p, Kind k);
void set(const void* p, Kind k);
void remove(const void* p);

// Any live object of the library.
bool any(const void* p);
// A live row, a parameter list included.
bool row(const void* p);
bool paramsList(const void* p);
bool rows(const void* p);

}  // namespace nbx::journal::live
