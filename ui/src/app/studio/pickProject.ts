// Opening a project folder chosen on disk; shared by the projects page, the studio and the home page.
import { translate } from "../../i18n";
import { call, toAppError } from "../../core/ipc";
import { useProject } from "../../core/project";

/** True when a folder was chosen and opened; a cancelled dialog is no failure. */
export async function pickProject(): Promise<boolean> {
  let picked: string | string[] | null;
  try {
    picked = await call<string | string[] | null>("plugin:dialog|open", {
      title: translate("projects.openFolder"),
      directory: true,
      multiple: false,
    });
  } catch (e) {
    useProject.setState({ error: toAppError(e) });
    return false;
  }
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (!path) return false;
  return useProject.getState().open(path);
}
