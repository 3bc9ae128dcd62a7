import { bootstrap } from "./frame/bootstrap";

void bootstrap();
