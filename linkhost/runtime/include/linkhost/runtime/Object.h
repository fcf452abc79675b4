// The root of the server's object family: a class name and reference-counting operations that
// do nothing here. Classes whose objects live in containers count in the block header instead
// (ItemData.h).
#pragma once

#include <cstdint>

namespace linkhost {

class CObject {
  public:
    CObject() = default;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;
    virtual ~CObject() = default;

    virtual const char* GetClassName() const { return "CObject"; }
    virtual std::int32_t AddRef() { return 0; }
    virtual std::int32_t Release() { return 0; }
};

}  // namespace linkhost
