// The route table: every path is a child of the layout, and lives in the address fragment.
import { createHashRouter, Outlet } from "react-router";
import { loadNotices } from "./core/notices";

export const router = createHashRouter([
  {
    path: "/",
    element: <Outlet />,
    children: [
      // The notices chunk loads as the licences page is entered, not before.
      { path: "parametres/licences", loader: () => ({ notices: loadNotices() }), element: null },
    ],
  },
]);
