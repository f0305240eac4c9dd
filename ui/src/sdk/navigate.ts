// The navigation a module's SDK gets: the library is a drawer over the current page, not a page.
import { useUi } from "../stores/ui";

export function appNavigate(navigate: (path: string) => void, path: string): void {
  if (path === "/bibliotheque") useUi.getState().setLibraryOpen(true);
  else navigate(path);
}
