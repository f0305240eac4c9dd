// When a navigation entry is shown active: the path is its target or lies below it.
export function isActivePath(path: string, target: string, exact = false): boolean {
  if (path === target) return true;
  if (exact) return false;
  return path.startsWith(target.endsWith("/") ? target : `${target}/`);
}
