// Export and module-identification macros shared by every source module of the run time.
//
// The library is built with hidden visibility; only entries marked ZK_API are exported. Every
// exported entry is extern "C" with the name that callers and compiled modules use.
#pragma once

#define ZK_API __attribute__((visibility("default")))

// Every source module carries an identification string "@(#)<module>.c<TAB><version>". Internal
// errors name the module from it.
#define RT_MODULE_VERSION(module) \
  [[maybe_unused]] static constexpr char rt_module_version[] = "@(#)" module ".c\t5.0.0"
