#pragma once

#include "PlatformSupportModule.h"

namespace kld {

// The KLD platform's support module: the editor's one object of this library.
class KLDSupportModule : public IPlatformSupportModule {
public:
  const char *getPlatformName() override;
  // Keeps the host, resolves the Mono functions and registers the internal
  // calls; a second call does all of it again with the new host.
  void initialise(PlatformSupportHost *host) override;
  void shutdown() override;

  PlatformSupportHost *host() const { return host_; }

private:
  PlatformSupportHost *host_ = nullptr;
};

} // namespace kld

EDBRIDGE_EXPORT IPlatformSupportModule *InitializeModule();
