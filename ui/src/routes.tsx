// The route table: every path is a child of the layout and lives in the address fragment. Pages that
// are not built yet show nothing in the main area.
import { createHashRouter, type RouteObject } from "react-router";
import { Layout } from "./app/Layout";
import { NotFound } from "./app/NotFound";
import { OpenPanel } from "./app/OpenPanel";
import { Projects } from "./app/projects/Projects";
import { Studio } from "./app/studio/Studio";
import { loadNotices } from "./core/notices";

export const routes: RouteObject[] = [
  {
    path: "/",
    element: <Layout />,
    children: [
      { index: true, element: null },
      { path: "projets", element: <Projects /> },
      { path: "bibliotheque", element: <OpenPanel panel="library" /> },
      { path: "modules", element: null },
      { path: "m/:id", element: null },
      { path: "studio", element: <Studio /> },
      { path: "parametres", element: null },
      // The notices chunk is fetched as the licences page is entered, never before.
      { path: "parametres/licences", loader: () => ({ notices: loadNotices() }), element: null },
      { path: "aide/*", element: null },
      { path: "*", element: <NotFound /> },
    ],
  },
];

export function createRouter() {
  return createHashRouter(routes);
}
