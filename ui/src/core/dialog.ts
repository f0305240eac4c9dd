// The shell's native message box, for questions before something is lost.
import { call } from "./ipc";

export interface Confirmation {
  title: string;
  message: string;
  confirm: string;
  cancel: string;
}

/** True only when the user pressed the confirming button; closing the box is a no. */
export async function confirmBox(q: Confirmation): Promise<boolean> {
  const pressed = await call("plugin:dialog|message", {
    title: q.title,
    message: q.message,
    kind: "warning",
    buttons: [q.confirm, q.cancel],
  });
  return pressed === q.confirm;
}
