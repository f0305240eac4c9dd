// Boot: stylesheet and fonts, the router, then the first render.
import "@fontsource-variable/onest";
import "@fontsource-variable/bricolage-grotesque";
import "./ui/tokens.css";
import "./ui/base.css";
import { createRoot } from "react-dom/client";
import { RouterProvider } from "react-router";
import { router } from "./routes";

createRoot(document.getElementById("root")!).render(<RouterProvider router={router} />);
