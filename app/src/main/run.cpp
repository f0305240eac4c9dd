#include "app/src/main/run.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

#include "app/src/commands/command_contexts.h"
#include "app/src/commands/dispatch.h"
#include "app/src/core/app_version.h"
#include "app/src/core/storage_info.h"
#include "app/src/jobs/cache_trim.h"
#include "app/src/main/core.h"
#include "app/src/main/project_state_pump.h"
#include "app/src/modules/module_files.h"
#include "app/src/shell/assets.h"
#include "app/src/shell/gtk/app_config.h"
#include "app/src/shell/gtk/gtk_shell.h"
#include "app/src/shell/headless.h"
#include "app/src/shell/single_instance.h"
#include "app/src/shell/startup_trace.h"
#include "app/src/shell/task_runtime.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/log/logger.h"
#include "zorvane/test_hooks.h"
#ifdef ZORVANE_TEST_HOOKS
#include "app/src/shell/test_hooks.h"
#include "app/src/shell/test_server.h"
#endif

namespace zv {
namespace {

constexpr Logger kProgramLog("zorvane");
constexpr Logger kBareLog("");
constexpr Logger kShellLog("shell");
constexpr Logger kCacheLog("cache");

// What the shell is built from: the fixed configuration (identity, the window, the development address,
// the packaging icons), the version as a semantic version, the page's files and the access table of the
// platform commands (resolved when the program is built: access_table.h).
struct SemVer {
  int major = 0, minor = 0, patch = 0;
};

struct AppContext {
  const shell::AppConfig* config = nullptr;
  std::string identifier;
  std::string version;
  SemVer semver;
  const shell::AssetSource* assets = nullptr;
};

// "1.0.0": three decimal numbers, no pre-release or build part.
std::optional<SemVer> semver_parse(std::string_view text) {
  SemVer v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    const char* end = text.data() + text.size();
    auto [next, ec] = std::from_chars(text.data(), end, *parts[i]);
    if (ec != std::errc() || next == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(next - text.data()));
    if (i < 2) {
      if (!text.starts_with('.')) return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return v;
}

static_assert(std::string_view(kAppIdentifier) == shell::kAppConfig.identifier);

std::optional<AppContext> app_context_build() {
  AppContext c;
  c.config = &shell::kAppConfig;
  c.identifier = std::string(c.config->identifier);
  c.version = app_version();
  auto semver = semver_parse(c.version);
  if (!semver) return std::nullopt;  // the build's own version: never, unless CMake's is not x.y.z
  c.semver = *semver;
  c.assets = &shell::embedded_assets();
  return c;
}

void second_instance_focus(const shell::AppHandle& app) {
  auto w = app.window("main");
  if (!w) {
    kShellLog.info("second launch: focus requested for the main window");
    return;
  }
  // Each step's failure is ignored and does not stop the others.
  (void)w->show();
  (void)w->unminimize();
  (void)w->set_focus();
}

// Every method alike: only the request's path is read.
shell::SchemeResponse module_scheme_handler(const shell::SchemeRequest& request,
                                            const shell::AppHandle& app) {
  shell::SchemeResponse r;
  const std::shared_ptr<Core> core = app.state<Core>();
  if (!core) {
    r.status = 503;  // still starting: no headers, no body
    return r;
  }
  modules::ModuleSchemeResponse m =
      modules::module_scheme_response(*core->modules, modules::module_scheme_path(request.uri));
  r.status = m.status;
  for (auto& [name, value] : m.headers) r.headers[name] = std::move(value);
  r.body = std::move(m.body);
  return r;
}

// What the command line asks for: the window unless --headless (or the test mode) is asked for.
struct RunOptions {
  bool headless = false;
  bool version = false;                   // --version: print "ZORVANE <version>" and leave
  std::optional<std::string> dump_asset;  // --dump-asset <path>: print one answer of the page's origin
  std::optional<std::string> serve;       // --serve 127.0.0.1:<port>: the browser test mode (test builds)
};

std::optional<RunOptions> run_options(const std::vector<std::string>& args, std::string& error) {
  RunOptions o;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--dump-asset") {
      if (!value(o.dump_asset)) return std::nullopt;
#ifdef ZORVANE_TEST_HOOKS
    } else if (a == "--serve") {
      if (!value(o.serve)) return std::nullopt;
      o.headless = true;
#endif
    } else if (a.starts_with("--")) {
      error = "unknown option " + a;
      return std::nullopt;
    }
  }
  return o;
}

// The answer as the origin would send it: the status, one "Name: value" line per header, an empty line,
// then the body's bytes.
[[noreturn]] void dump_asset(const std::string& path) {
  const shell::SchemeResponse r = shell::asset_response(shell::embedded_assets(), path);
  std::string head = std::to_string(r.status) + "\n";
  for (const auto& [k, v] : r.headers) head += k + ": " + v + "\n";
  head += "\n";
  std::fwrite(head.data(), 1, head.size(), stdout);
  std::fwrite(r.body.data(), 1, r.body.size(), stdout);
  std::fflush(stdout);
  std::_Exit(r.status == 200 ? 0 : 1);
}

}  // namespace

std::optional<std::string> app_setup(const std::shared_ptr<shell::AppHandle>& app) {
  shell::startup_trace("Core construction begins");
  auto core = core_new(app);
  shell::startup_trace("Core construction done");
  if (!core.ok()) {
    if (core.error().code == "app.dataRootInUse") return data_root_in_use_message(core.error());
    return apperror_display(core.error());
  }
  std::shared_ptr<Core> c = std::move(core).value();
  app->manage<Core>(c);
  app->manage<commands::CommandContexts>(core_command_contexts(c));
  // The cache check: one trim job when the cache grew past its limit in earlier runs, off the set-up path
  // (measuring the cache walks it). Then the module catalog, refreshed once beside the start-up, its
  // outcome dropped (no network is no fault). Each thread ends after its one action and is never joined.
  try {
    std::thread([c] {
      // A fault here must not end the process: the check is retried at the next start anyway.
      try {
        cache_trim_if_needed(*c->jobs, c->cache_dir, c->settings->get().cache_max_mb);
      } catch (const std::exception& e) {
        kCacheLog.error("check failed: %s", e.what());
      } catch (...) {
        kCacheLog.error("check failed");
      }
    }).detach();
    // The manager alone: a refresh that waits on the network must not keep the whole Core alive.
    std::thread([m = c->modules] {
      try {
        (void)modules::modules_catalog_refresh(*m);
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    return std::string("impossible de démarrer les tâches de fond : ") + e.what();
  }
  // The project-state publisher, which drives the autosave, for as long as the process runs.
  if (!project_state_pump_start(app)) return std::string("impossible de démarrer la publication du projet");
  return std::nullopt;
}

void run(const std::vector<std::string>& args) {
  shell::startup_trace("main");
  std::string option_error;
  const auto options = run_options(args, option_error);
  if (!options) {
    kProgramLog.error("%s", option_error.c_str());
    kBareLog.error("usage: zorvane [--version] [--headless] [--dump-asset <path>]");
    std::_Exit(2);
  }
  if (options->version) {
    std::printf("%s %s\n", std::string(shell::kAppConfig.product_name).c_str(), app_version());
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (options->dump_asset) dump_asset(*options->dump_asset);

  // The context is built on a thread of its own for the sake of its 8 MiB stack.
  std::optional<AppContext> context;
  bool built = shell::run_on_thread_with_stack(8u << 20, [&] {
    try {
      if (auto c = app_context_build()) context = std::move(*c);
    } catch (...) {
    }
  });
  if (!built) {
    kBareLog.error("unable to create thread with 8MiB stack");
    std::_Exit(101);
  }
  if (!context) {
    kBareLog.error("the application context failed during its creation");
    std::_Exit(101);
  }
  shell::startup_trace("context built");

  // The application over the window, or over the headless shell (requests on standard input, answers
  // and events on standard output).
  std::unique_ptr<shell::HeadlessShell> headless;
  std::unique_ptr<shell::GtkShell> window;
  std::shared_ptr<shell::AppHandle> app;
  if (options->headless) {
    headless = std::make_unique<shell::HeadlessShell>(context->identifier, STDOUT_FILENO);
    app = headless->app();
  } else {
    window = std::make_unique<shell::GtkShell>(context->identifier);
    app = window->app();
  }

  // One instance per user: a second launch hands its arguments to the first and leaves.
  shell::SingleInstance::Role role;
  std::string guard_error;
  auto guard = shell::SingleInstance::acquire(
      context->identifier, args,
      [app](std::vector<std::string>, std::string) { second_instance_focus(*app); }, &role, &guard_error);
  if (role == shell::SingleInstance::Role::Secondary) {
    if (!guard_error.empty()) kShellLog.warn("%s", guard_error.c_str());
    std::_Exit(0);
  }
  if (!guard_error.empty()) kShellLog.warn("single-instance guard: %s", guard_error.c_str());
  shell::startup_trace("single-instance guard held");

  shell::ShellHooks hooks;
  hooks.schemes["zorvane-module"] = module_scheme_handler;
  hooks.setup = app_setup;
  hooks.invoke = commands::command_dispatch;
#ifdef ZORVANE_TEST_HOOKS
  if (auto err = shell::test_hooks_from_environment(hooks)) {
    kProgramLog.error("%s", err->c_str());
    std::_Exit(1);
  }
  // The test mode serves the page and its bridge once Core is there, and says where in the ready line.
  std::unique_ptr<shell::TestServer> server;
  if (options->serve) {
    hooks.setup = [&](const std::shared_ptr<shell::AppHandle>& a) -> std::optional<std::string> {
      if (auto err = app_setup(a)) return err;
      auto started = shell::TestServer::start(
          *options->serve,
          {a, headless->hub(), &headless->router(), module_scheme_handler, &shell::embedded_assets()});
      if (!started.ok()) return started.error();
      server = std::move(started).value();
      std::string fields = ",\"url\":";
      json_write_string(fields, server->url());
      fields += ",\"token\":";
      json_write_string(fields, server->token());
      headless->set_ready_fields(std::move(fields));
      return std::nullopt;
    };
  }
#endif
  hooks.on_exit = [](const shell::AppHandle& app) {
    // Unsaved edits go to the autosave and the folder's lock is let go, both complete before the
    // process ends; jobs and threads are left running on purpose (found interrupted at the next start).
    // Then the database is made whole in zorvane.db and closed: what a job would still write from here
    // on is refused, so its row stays as it was at the close.
    if (auto core = app.state<Core>()) core_close_for_exit(*core);
  };

  // The loop: set-up, then the window until it is destroyed (headless: the requests until the end of the
  // input and the wait for answers still owed), then the exit hook. Its end ends the process without
  // running destructors under the job and engine threads that are still alive.
  int status = 0;
  if (headless) {
    status = headless->run(hooks, std::cin);
  } else {
    shell::GtkShellOptions gtk_options;
    gtk_options.assets = context->assets;
    gtk_options.window = &context->config->main;
#ifndef NDEBUG
    // Development builds may take the page from the front end's development server.
    const char* dev = std::getenv("ZORVANE_DEV_SERVER");
    gtk_options.dev_server = dev && std::string_view(dev) == "1";
#endif
    // The view keeps its cache in the program's cache folder and may write there long before the set-up
    // reaches it: the folder is made and marked first, so that the program never finds its own cache
    // unmarked. A folder that cannot be known fails the set-up with its reason later.
    if (auto folders = core_folders(context->identifier); folders.ok()) {
      cache_dir_prepare(folders.value().cache_dir);
      shell::startup_trace("cache folder prepared");
      gtk_options.view_data_dir = folders.value().data_root / "webview";
      gtk_options.view_cache_dir = folders.value().cache_dir / kCacheViewFolder;
    }
    status = window->run(hooks, gtk_options);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace zv
