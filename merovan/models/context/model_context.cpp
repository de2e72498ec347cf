#include "merovan/models/context/model_context.h"

#include "merovan/models/crypto/key_provider.h"

namespace merovan {

std::optional<BigInt> SignedInUser::get() const
{
    std::lock_guard lock(mutex_);
    return id_;
}

void SignedInUser::set(std::optional<BigInt> id)
{
    std::lock_guard lock(mutex_);
    id_ = std::move(id);
}

void ModelContext::set_user_id(std::optional<BigInt> id) const
{
    if (user)
        user->set(std::move(id));
}

std::shared_ptr<KeyProvider> ModelContext::keys() const
{
    return key_provider ? key_provider : KeyProvider::default_provider();
}

}  // namespace merovan
