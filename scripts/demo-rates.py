#!/usr/bin/env python3
"""A stand-in for the PTAX rate service on loopback, for the demo: answers every
CotacaoMoedaPeriodo query with one closing quote per weekday of the asked range."""
import datetime
import json
import re
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        query = urllib.parse.unquote(urllib.parse.urlsplit(self.path).query)
        found = dict(re.findall(r"@(\w+)='([^']*)'", query))
        try:
            first = datetime.datetime.strptime(found["dataInicial"], "%m-%d-%Y").date()
            last = datetime.datetime.strptime(found["dataFinalCotacao"], "%m-%d-%Y").date()
        except (KeyError, ValueError):
            self.reply(400, {"status": 400, "message": "consulta inválida"})
            return
        symbol = found.get("moeda", "")
        base = 5.0 + (sum(map(ord, symbol)) % 100) / 100.0
        values = []
        day = first
        while day <= last and len(values) < 1000:
            if day.weekday() < 5:
                rate = round(base + (day.toordinal() % 30) / 1000.0, 4)
                values.append({"cotacaoCompra": rate, "cotacaoVenda": round(rate + 0.0006, 4),
                               "dataHoraCotacao": day.isoformat() + " 13:09:28.522"})
            day += datetime.timedelta(days=1)
        self.reply(200, {"@odata.context": "demo", "value": values})

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.serve_forever()
