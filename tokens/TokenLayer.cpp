#include "tokens/TokenLayer.h"

std::recursive_mutex& TokenModelLock() {
    static std::recursive_mutex lock;
    return lock;
}
