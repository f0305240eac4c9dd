// The native import of a module's entry file. Vite must leave it alone: the address is only known at
// run time, and its "?v=" is the module's version, not a bundler's cache key.
export function importEntry(url: string): Promise<unknown> {
  return import(/* @vite-ignore */ url);
}
