// Start-up registry of library modules. Every tz_init_class object registers
// itself in its constructor (normally during static construction) and leaves
// the registry in its destructor. tz_init_all calls init on the modules level by
// level, 0 to 9; tz_uninit_all calls uninit from level 9 down to 0. Registration
// and the two walks are serialised by one re-entrant registry lock, so a module's
// init may register further modules (they are not initialised in that walk).
#pragma once

class tz_init_class {
 public:
  tz_init_class();
  virtual int level();    // 0 to 9; default 9
  virtual void init();    // default does nothing
  virtual void uninit();  // default does nothing
  virtual ~tz_init_class();

  tz_init_class(const tz_init_class&) = delete;
  tz_init_class& operator=(const tz_init_class&) = delete;

 private:
  friend void tz_init_all();
  friend void tz_uninit_all();
  tz_init_class* nextModule;  // registry list, newest first; guarded by the registry lock
};

// Initialises every registered module, levels 0 to 9 in ascending order.
// Called by start-up before anything else uses the library.
void tz_init_all();
// Shuts every registered module down, levels 9 to 0. Called at shutdown.
void tz_uninit_all();
