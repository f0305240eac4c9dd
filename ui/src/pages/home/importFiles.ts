// Importing from the home page opens the library drawer afterwards, so that the new files can be seen
// coming in.
import { useLibrary } from "../../stores/library";
import { useUi } from "../../stores/ui";

export async function importFiles(): Promise<void> {
  if (await useLibrary.getState().pick(false)) useUi.getState().setLibraryOpen(true);
}
