import type { TestProject } from "vitest/node";

import { startWorldBroker } from "./worldBroker";

// The tier's global set-up: the broker of the services each worker's files share, stopped
// (and their exit statuses checked) once every file has run.

declare module "vitest" {
  export interface ProvidedContext {
    pelvarWorldBroker: string;
  }
}

export default async function setup(project: TestProject) {
  const broker = await startWorldBroker();
  project.provide("pelvarWorldBroker", broker.origin);
  return () => broker.close();
}
