// The official SignalR JavaScript client against /plotHub: prints one JSON line per event
// ("clients" for each CadClientsChanged, "joined" for GroupJoined) and exits once it has
// seen the number of CadClientsChanged events given as the second argument. It signs in the
// way SignalR clients do, with an access token.
import * as signalR from "@microsoft/signalr";

const [port, wanted] = process.argv.slice(2).map(Number);
const say = (value) => process.stdout.write(JSON.stringify(value) + "\n");
const timer = setTimeout(() => {
  say({ event: "timeout" });
  process.exit(2);
}, 15000);

const connection = new signalR.HubConnectionBuilder()
  .withUrl(`http://127.0.0.1:${port}/plotHub`, {
    skipNegotiation: true,
    transport: signalR.HttpTransportType.WebSockets,
    // The service's secret, which the test helpers that started it put in the environment.
    accessTokenFactory: () => process.env[`PELVAR_TEST_PLOT_SECRET_${port}`] ?? "",
  })
  .configureLogging(signalR.LogLevel.Warning)
  .build();

let seen = 0;
let joined = false;
const finishIfDone = async () => {
  if (seen >= wanted && joined) {
    clearTimeout(timer);
    await connection.stop();
    process.exit(0);
  }
};
connection.on("CadClientsChanged", async (arg) => {
  seen += 1;
  say({ event: "clients", revision: arg.revision, serviceInstanceId: arg.serviceInstanceId,
        clients: arg.clients.map((c) => c.clientId) });
  await finishIfDone();
});
connection.on("GroupJoined", async (token) => {
  joined = true;
  say({ event: "joined", token });
  await finishIfDone();
});

try {
  await connection.start();
  say({ event: "connected" });
  await connection.invoke("JoinTicketGroup", "tok-js");
  say({ event: "invoked" });
  await finishIfDone();
} catch (err) {
  say({ event: "error", message: String(err) });
  process.exit(1);
}
