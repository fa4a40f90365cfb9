#include "platform/win/mutex.h"
NamedMutex NamedMutex::Create(std::string_view) { return NamedMutex(); }
NamedMutex::NamedMutex(NamedMutex&& o) noexcept : fd_(o.fd_), exists_(o.exists_) { o.fd_ = -1; }
NamedMutex& NamedMutex::operator=(NamedMutex&& o) noexcept { fd_ = o.fd_; exists_ = o.exists_; o.fd_ = -1; return *this; }
NamedMutex::~NamedMutex() {}
void NamedMutex::Release() {}
bool NamedMutexExists(std::string_view) { return false; }
