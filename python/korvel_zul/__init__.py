"""Companion package of the korvel_zul_ai_local_transpiler_rs native module.

- catalog: the stock models' coupling graphs and the constructor arguments that configure them;
- devices: coupling maps, distances and error maps for routing;
- convert: the module's formats to and from matrices, stim and Qiskit objects;
- routing: whole Qiskit circuits routed on a device, as the command line does it;
- qiskit: the Qiskit passes, plugins and pass manager (korvel_zul.qiskit.transpile);
- verify: independent checks of every result.

Qiskit and stim are optional (pip install korvel-zul[qiskit]); only the functions that take or make
their objects import them.
"""
